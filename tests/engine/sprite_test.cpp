// The sprite engine's rules: depth order, the Move / Purge / Render walks, Kill and Purge, the hit
// walk and the stock frame stepping of an image sprite.
#include "engine/sprite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/image_list.h"

namespace {

using Log = std::vector<std::string>;

// Logs each move, draw, hit and free under its name so tests can check the engine's call order,
// and can kill itself during a move, draw or hit through the three flags.
class TRec : public TImageSprite {
 public:
  TRec(TSprite* parent, Log& log, std::string name, int x = 0, int y = 0, int size = 10)
      : TImageSprite(parent), log_(log), name_(std::move(name)) {
    X = x;
    Y = y;
    Width = size;
    Height = size;
  }
  // Logs when the engine frees the sprite, which happens during Purge, not at Kill.
  ~TRec() override { log_.push_back("free " + name_); }

  void OnMove(int moveCount) override {
    log_.push_back("move " + name_);
    if (kill_in_move) Kill();
    // Calls the base so the stock frame stepping still runs.
    TImageSprite::OnMove(moveCount);
  }
  void OnDraw() override {
    log_.push_back("draw " + name_);
    if (kill_in_draw) Kill();
  }
  void OnHit(TSprite* other, bool&) override {
    // Casts without checking: every sprite these tests hit is a TRec.
    log_.push_back("hit " + static_cast<TRec*>(other)->name_);
    if (kill_on_hit) Kill();
  }

  bool kill_in_move = false;
  bool kill_in_draw = false;
  bool kill_on_hit = false;

 private:
  Log& log_;
  std::string name_;
};

// An engine bound to a surface that can always draw, without any pixels behind it.
class NullSurface : public platform::DrawSurface {
 public:
  // Clearing can_draw makes Render draw nothing.
  bool CanDraw() const override { return can_draw; }
  void Fill(platform::TColor) override {}
  std::unique_ptr<platform::Texture> CreateTexture(platform::Image, bool,
                                                   platform::TColor) override {
    return nullptr;
  }
  void Draw(const platform::Texture&, const platform::Rect&, int, int) override {}
  void StretchDraw(const platform::Texture&, const platform::Rect&,
                   const platform::Rect&) override {}
  void DrawAdd(const platform::Texture&, const platform::Rect&, const platform::Rect&,
               int) override {}
  void DrawAlpha(const platform::Texture&, const platform::Rect&, const platform::Rect&,
                 int) override {}
  void DrawRotate(const platform::Texture&, const platform::Rect&, int, int, int, int, double,
                  double, int) override {}
  void SetFont(const platform::FontStyle&) override {}
  const platform::FontStyle& Font() const override { return font_; }
  int TextWidth(std::string_view) override { return 0; }
  void TextOut(int, int, std::string_view) override {}
  void SetPen(platform::TColor, int) override {}
  void Rectangle(int, int, int, int) override {}
  void Flip() override {}
  int FlipCount() const override { return 0; }
  platform::Image ReadPixels() override { return {}; }
  bool SavePng(const std::string&) override { return false; }

  bool can_draw = true;

 private:
  platform::FontStyle font_;
};

class SpriteTest : public ::testing::Test {
 protected:
  SpriteTest() { engine.SetSurface(&surface); }
  TRec* Spawn(const std::string& name, int x = 0, int y = 0, int size = 10) {
    return engine.Engine().Spawn<TRec>(log, name, x, y, size);
  }
  TSpriteEngine& root() { return engine.Engine(); }
  // One frame as the game runs it.
  void Frame(int moveCount = 1) {
    engine.Move(moveCount);
    engine.Purge();
    engine.Render();
  }
  // Returns the log so far and leaves it empty for the next step.
  Log Take() { return std::exchange(log, {}); }

  // Declared before the engine, so it outlives the engine that holds its pointer.
  NullSurface surface;
  Log log;  // declared before the engine: sprites log into it while the engine frees them
  TDXSpriteEngine engine;
};

TEST_F(SpriteTest, EqualDepthDrawsTheLaterFirstAndSetZResorts) {
  TRec* a = Spawn("a");
  TRec* b = Spawn("b");
  TRec* c = Spawn("c");
  // At equal depth, the sprite spawned last draws first.
  EXPECT_EQ(root().DrawOrder(), (std::vector<TSprite*>{c, b, a}));
  a->SetZ(0);  // same value: keeps its place
  EXPECT_EQ(root().DrawOrder(), (std::vector<TSprite*>{c, b, a}));
  b->SetZ(5);
  // b and a now share depth 5; a, set there later, draws before b, as a later spawn would.
  a->SetZ(5);
  c->SetZ(-1);
  EXPECT_EQ(root().DrawOrder(), (std::vector<TSprite*>{c, a, b}));
  // A lower depth draws first, so b at 2 goes before a at 5.
  b->SetZ(2);
  EXPECT_EQ(root().DrawOrder(), (std::vector<TSprite*>{c, b, a}));
  engine.Render();
  EXPECT_EQ(Take(), (Log{"draw c", "draw b", "draw a"}));
  EXPECT_EQ(root().DrawnCount(), 3);
}

TEST_F(SpriteTest, MoveInCreationOrderAndCanMoveStopsTheSubtree) {
  TRec* a = Spawn("a");
  a->Spawn<TRec>(log, "a1");
  TRec* b = Spawn("b");
  b->Spawn<TRec>(log, "b1");
  engine.Move(1);
  // Move walks depth first: each sprite, then its children, in creation order.
  EXPECT_EQ(Take(), (Log{"move a", "move a1", "move b", "move b1"}));
  a->CanMove = false;
  // With CanMove off, neither a nor its child moves.
  engine.Move(2);
  EXPECT_EQ(Take(), (Log{"move b", "move b1"}));
}

TEST_F(SpriteTest, InvisibleSpritesAreNotDrawnButStillMoveAndAreHit) {
  TRec* hidden = Spawn("hidden");
  hidden->Spawn<TRec>(log, "child");
  hidden->Visible = false;
  TRec* probe = Spawn("probe");
  Frame();
  // Visible affects drawing only: the hidden sprite and its child still move, and only probe
  // draws.
  EXPECT_EQ(Take(), (Log{"move hidden", "move child", "move probe", "draw probe"}));
  // All three share a 10 by 10 box at the origin, so probe hits both hidden ones.
  EXPECT_EQ(probe->CheckHits(), 2);
  EXPECT_EQ(Take(), (Log{"hit hidden", "hit child"}));
}

TEST_F(SpriteTest, RenderSkipsSpritesOffTheSurface) {
  // Box -10..-1 ends before x = 0, and box -9..0 covers column 0; the test expects x = 800 to be
  // off the surface and 799, 599 to be on it, and the drawing runs from the last spawned.
  Spawn("left_edge", -10, 0);   // touches x = 0 only by its edge
  Spawn("inside_edge", -9, 0);  // one pixel column on the surface
  Spawn("right", 800, 300);     //
  Spawn("corner", 799, 599);    //
  engine.Render();
  EXPECT_EQ(Take(), (Log{"draw corner", "draw inside_edge"}));
  EXPECT_EQ(root().DrawnCount(), 2);
  surface.can_draw = false;
  engine.Render();
  EXPECT_TRUE(Take().empty());
}

TEST_F(SpriteTest, KillTwiceFreesOnceAndPurgeFreesTheLastMarkedFirst) {
  TRec* a = Spawn("a");
  TRec* b = Spawn("b");
  b->Spawn<TRec>(log, "b1");
  b->Spawn<TRec>(log, "b2");
  Spawn("c");
  EXPECT_EQ(root().SpriteCount(), 5);
  a->Kill();
  a->Kill();
  b->Kill();
  // Only a and b are listed: a second Kill adds nothing, and b's children are not listed
  // themselves.
  EXPECT_EQ(root().DyingList().size(), 2u);
  EXPECT_TRUE(a->Dying());
  engine.Purge();
  // Purge frees the last killed first, and a sprite's children, newest first, before the sprite
  // itself.
  EXPECT_EQ(Take(), (Log{"free b2", "free b1", "free b", "free a"}));
  // SpriteCount counts children too; it was 5 with b1 and b2.
  EXPECT_EQ(root().SpriteCount(), 1);
  EXPECT_EQ(root().Count(), 1);
  EXPECT_EQ(root().DrawOrder().size(), 1u);
  engine.Purge();
  EXPECT_TRUE(Take().empty());
}

TEST_F(SpriteTest, AChildKilledWithItsParentIsFreedOnce) {
  TRec* p = Spawn("p");
  TRec* kid = p->Spawn<TRec>(log, "kid");
  EXPECT_EQ(kid->Engine(), &root());
  kid->Kill();
  p->Kill();
  engine.Purge();
  // The child that was killed on its own is still freed once, before its parent.
  EXPECT_EQ(Take(), (Log{"free kid", "free p"}));
  EXPECT_EQ(root().SpriteCount(), 0);
}

TEST_F(SpriteTest, KilledInMoveIsNotDrawnKilledInDrawMovesOnceMore) {
  TRec* mover = Spawn("mover");
  TRec* drawer = Spawn("drawer");
  mover->kill_in_move = true;
  drawer->kill_in_draw = true;
  Frame();
  // mover is freed before Render, so it never draws; drawer draws, kills itself there, moves once
  // more in the next frame and is freed by that frame's Purge.
  EXPECT_EQ(Take(), (Log{"move mover", "move drawer", "free mover", "draw drawer"}));
  Frame();
  EXPECT_EQ(Take(), (Log{"move drawer", "free drawer"}));
}

TEST_F(SpriteTest, HitsNeedStrictOverlap) {
  struct Case {
    int x, y;
    bool hit;
  };
  // probe covers 0..9 on both axes and other is 11 wide: at x = 10 they only touch, at 9, 9 they
  // share one pixel, and at -11 other spans -11..-1, so they touch at a corner only.
  const Case cases[] = {{10, 0, false}, {9, 9, true}, {0, 10, false}, {-11, -11, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    TRec* probe = Spawn("probe", 0, 0, 10);
    TRec* other = Spawn("other", c.x, c.y, 11);
    EXPECT_EQ(probe->CheckHits(), c.hit ? 1 : 0);
    EXPECT_EQ(Take(), c.hit ? Log{"hit other"} : Log{});
    probe->Kill();
    other->Kill();
    // Purging both leaves an empty tree for the next case.
    engine.Purge();
    Take();
  }
}

TEST_F(SpriteTest, HitWalkOrderAndWhatStopsIt) {
  TRec* probe = Spawn("probe");
  TRec* a = Spawn("a");
  a->Spawn<TRec>(log, "a1");
  TRec* off = Spawn("off");
  off->CanCollide = false;
  off->Spawn<TRec>(log, "off1");  // skipped with its parent
  Spawn("b");
  EXPECT_EQ(probe->CheckHits(), 3);
  // The walk goes depth first in creation order; it skips the probe itself and any sprite with
  // CanCollide off, together with its children.
  EXPECT_EQ(Take(), (Log{"hit a", "hit a1", "hit b"}));
  EXPECT_EQ(root().Probe(), probe);

  probe->kill_on_hit = true;
  // A probe that kills itself in OnHit ends the walk at its first hit.
  EXPECT_EQ(probe->CheckHits(), 1);
  EXPECT_EQ(Take(), (Log{"hit a"}));
  EXPECT_TRUE(root().HitsDone());
  EXPECT_EQ(probe->CheckHits(), 0);  // a dying probe tests nothing
  EXPECT_EQ(root().CheckHits(), 0);  // nor does the root
}

TEST_F(SpriteTest, ChildByIndexOutsideTheChildrenRaises) {
  TRec* a = Spawn("a");
  try {
    // a has no children, so index 0 is out of range, and the message quotes the index.
    a->Items(0);
    ADD_FAILURE();
  } catch (const ESpriteError& e) {
    EXPECT_STREQ(e.what(), "Index of the list exceeds the range. (0)");
  }
  EXPECT_EQ(root().Items(0), a);
  EXPECT_THROW(root().Items(-1), ESpriteError);
}

TEST_F(SpriteTest, AThrowingConstructorLeavesTheTreeAsItWas) {
  struct TBad : TImageSprite {
    TBad(TSprite* parent, Log& log) : TImageSprite(parent) {
      // The constructor builds a child and kills itself before throwing; the engine must then free
      // the child and leave no dying entry behind.
      Spawn<TRec>(log, "orphan");
      Kill();
      throw std::runtime_error("Image 'Nope' not found");
    }
  };
  Spawn("a");
  EXPECT_THROW(root().Spawn<TBad>(log), std::runtime_error);
  EXPECT_EQ(Take(), (Log{"free orphan"}));
  EXPECT_EQ(root().SpriteCount(), 1);
  EXPECT_EQ(root().Count(), 1);
  EXPECT_TRUE(root().DyingList().empty());
}

TEST(ImageSpriteFrames, StockSteppingRoundsWrapsAndClamps) {
  struct Case {
    const char* name;
    int count;
    bool loop;
    int frame;
    double speed;
    int move_count;
    int want_frame;
    double want_speed;
  };
  // Without looping, the frame is clamped to 0..count-1, and reaching the end zeroes the speed;
  // frame + speed * moveCount is rounded half to even, so 0.5 gives 0 and 1.5 gives 2; looping
  // wraps, so 2 + 2 gives 1 and 0 - 1 gives 2.
  const Case cases[] = {
      {"clamp high", 3, false, 5, 0, 1, 2, 0},
      {"clamp low", 3, false, -1, 0, 1, 0, 0},
      {"no count holds 0", 0, false, 4, 0, 1, 0, 0},
      {"half rounds to even (0)", 9, false, 0, 0.5, 1, 0, 0.5},
      {"half rounds to even (2)", 9, false, 0, 0.5, 3, 2, 0.5},
      {"runs off the end and stops", 3, false, 2, 1, 1, 2, 0},
      {"loops forward", 3, true, 2, 1, 2, 1, 1},
      {"loops backward", 3, true, 0, -1, 1, 2, -1},
      {"loop without count", 0, true, 7, 1, 1, 0, 1},
  };
  // A bare engine with no surface: only Move is called, and each case spawns a fresh sprite.
  TSpriteEngine root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* s = root.Spawn<TImageSprite>();
    s->FrameCount = c.count;
    s->FrameLoop = c.loop;
    s->Frame = c.frame;
    s->FrameSpeed = c.speed;
    s->Move(c.move_count);
    EXPECT_EQ(s->Frame, c.want_frame);
    EXPECT_EQ(s->FrameSpeed, c.want_speed);
  }
}

TEST(ImageSpriteDraw, CentresTheImageInTheBox) {
  auto surface = platform::CreateHeadlessSurface();
  surface->Fill(0);
  dxg::Library lib;
  dxg::Entry e;
  e.Name = "Dot";
  e.picture.image = {4, 2, std::vector<std::uint32_t>(8, 0xFF00FF00u)};
  lib.entries.push_back(e);
  TDXImageList list;
  list.Items.Assign(std::move(lib));
  list.SurfaceInitialized(*surface);

  TDXSpriteEngine engine;
  engine.SetSurface(surface.get());
  auto* s = engine.Engine().Spawn<TImageSprite>();
  s->Image = &list.Find("Dot");
  s->X = 100;
  s->Y = 50;
  s->Width = 9;   // (9 - 4) / 2 = 2
  s->Height = 1;  // (1 - 2) / 2 = 0: truncated toward zero
  engine.Render();
  const platform::Image px = surface->ReadPixels();
  // The top 8 bits are masked off; the image fills columns 102 to 105 on rows 50 and 51, and
  // columns 101 and 106 keep the black fill.
  EXPECT_EQ(px.At(101, 50) & 0xFFFFFF, 0u);
  EXPECT_EQ(px.At(102, 50) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(px.At(105, 51) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(px.At(106, 50) & 0xFFFFFF, 0u);
}

}  // namespace
