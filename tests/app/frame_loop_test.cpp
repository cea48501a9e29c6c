// One tick of the frame timer: its order, its skip when the surface cannot draw, and the
// standings sort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/form.h"
#include "engine/image_list.h"
#include "engine/sprite.h"
#include "tests/support/game_fixture.h"
#include "tools/common/standings_on_screen.h"
#include "world/level.h"

namespace {

// Records what the engine asks of it, and can kill itself while moving.
class Recorder : public TSprite {
 public:
  Recorder(TSprite* parent, std::vector<std::string>& log, bool die_in_move)
      : TSprite(parent), log_(log), die_(die_in_move) {
    Width = Height = 10;
  }
  void OnMove(int n) override {
    log_.push_back("move " + std::to_string(n));
    if (die_) Kill();
  }
  void OnDraw() override { log_.push_back("draw"); }

 private:
  std::vector<std::string>& log_;
  bool die_;
};

// A black block over the credits line, drawn by the engine like any sprite.
class Block : public TSprite {
 public:
  Block(TSprite* parent, TPictureCollectionItem& image) : TSprite(parent), image_(image) {
    Width = 300;
    Height = 40;
  }
  void OnDraw() override { image_.Draw(*Engine()->Surface(), 0, 0, 0); }

 private:
  TPictureCollectionItem& image_;
};

TEST(FrameLoop, MovesThenPurgesThenDrawsEachTick) {
  kvtest::Game g;
  std::vector<std::string> log;
  g.form->Engine().Spawn<Recorder>(log, false);
  g.form->Engine().Spawn<Recorder>(log, true);  // killed while moving: never drawn
  const std::uint8_t before = g.form->FrameCounter;
  g.Frames(1);
  EXPECT_EQ(g.form->FrameCounter, static_cast<std::uint8_t>(before + 1));
  const std::string n = std::to_string(g.form->FrameCounter);
  EXPECT_EQ(log, (std::vector<std::string>{"move " + n, "move " + n, "draw"}));
}

TEST(FrameLoop, SkipsTheWholeTickWhileTheSurfaceCannotDraw) {
  kvtest::Game g;
  std::vector<std::string> log;
  g.form->Engine().Spawn<Recorder>(log, false);
  const std::uint8_t counter = g.form->FrameCounter;
  const int flips = g.host.Surface().FlipCount();
  g.form->DXDraw1.Finalize();
  g.Frames(10);
  EXPECT_EQ(g.form->FrameCounter, counter);
  EXPECT_EQ(g.host.Surface().FlipCount(), flips);
  EXPECT_TRUE(log.empty());
  g.form->DXDraw1.Initialize();
  g.Frames(1);
  EXPECT_EQ(g.form->FrameCounter, static_cast<std::uint8_t>(counter + 1));
  EXPECT_EQ(log.size(), 2u);
}

TEST(FrameLoop, TextsAreDrawnOverTheSprites) {
  kvtest::Game g;
  g.form->Engine().Spawn<Block>(g.form->DXImageList1->Find("Table"));
  g.form->CreditsKeySum = TForm1::kCreditsTrigger;
  g.Frames(1);
  platform::Image img = g.host.Surface().ReadPixels();
  int yellow = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 300; ++x) {
      if ((img.At(x, y) & 0xFFFFFF) == 0xFFD200) ++yellow;
    }
  }
  EXPECT_GT(yellow, 30);  // "Programming by Mirodan" over the black block
}

TEST(FrameLoop, FrameCounterWrapsWithoutOtherEffect) {
  kvtest::Game g;
  g.form->FrameCounter = 254;
  g.Frames(3);
  EXPECT_EQ(g.form->FrameCounter, 1);
  EXPECT_EQ(g.form->Screen, "Menu");
}

TEST(Standings, SortsByNetScoreFirstMetOfEqualRowsFirst) {
  struct Case {
    std::vector<std::pair<std::int32_t, std::int32_t>> rows;  // score, penalty
    std::vector<std::string> order;
  } cases[] = {
      {{{50, 0}, {80, 0}, {80, 0}}, {"B", "C", "A"}},
      {{{100, 150}, {0, 0}, {30, 10}}, {"C", "B", "A"}},
      // A score below zero is below every other, not above as its 32 bits read unsigned.
      {{{-10, 0}, {0, 0}, {5, 20}, {3, 0}}, {"D", "B", "A", "C"}},
      // Net -9999 and below is never chosen: such rows keep their places after the others.
      {{{0, 10000}, {5, 0}, {0, 9999}, {1, 0}}, {"B", "D", "C", "A"}},
  };
  for (const Case& c : cases) {
    std::array<StandingsRow, 6> rows{};
    for (size_t i = 0; i < c.rows.size(); ++i) {
      rows[i].Name = std::string(1, static_cast<char>('A' + i));
      rows[i].Score = c.rows[i].first;
      rows[i].Penalty = c.rows[i].second;
    }
    std::int32_t best = 0;
    StandingsRow swap;
    TForm1::SortStandings(rows, static_cast<int>(c.rows.size()), best, swap);
    std::vector<std::string> got;
    for (size_t i = 0; i < c.rows.size(); ++i) got.push_back(rows[i].Name);
    EXPECT_EQ(got, c.order);
  }
}

// The final table of a match where Ann went below zero: she shows last, with her minus.
TEST(Standings, ANegativeScoreShowsWithItsMinusInBothTables) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.SinglePlayer = 0;
  f.Screen = "Game";
  f.Timer2.SetEnabled(true);  // the world stands still, as under the final table
  f.ResultsTable = f.Engine().Spawn<TTable>(f);
  f.Standings[0] = {"Ann", -10, 0, 0};
  f.Standings[1] = {"Bob", 40, 15, 1};
  f.StandingsCount = 2;
  TForm1::SortStandings(f.Standings, 2, f.StandingsBest, f.StandingsSwap);
  struct Case {
    bool final;
    std::vector<std::vector<std::string>> cells;  // per row, as drawn left to right
  } cases[] = {
      {true, {{"1", "1", "40", "-15", "25"}, {"2", "0", "-10", "0", "0"}}},
      {false, {{"1", "40"}, {"2", "-10"}}},
  };
  for (const Case& c : cases) {
    f.ResultsTable->Visible = c.final;
    g.Frames(1);
    const tools::ShownStandings shown = tools::StandingsOnScreen(g.host.FrameTexts());
    EXPECT_EQ(shown.final, c.final);
    ASSERT_EQ(shown.rows.size(), 2u) << c.final;
    EXPECT_EQ(shown.rows[0].name, "Bob");
    EXPECT_EQ(shown.rows[0].cells, c.cells[0]) << c.final;
    EXPECT_EQ(shown.rows[1].name, "Ann");
    EXPECT_EQ(shown.rows[1].cells, c.cells[1]) << c.final;
  }
}

}  // namespace

namespace {

TEST(StartUp, AMissingImageLibraryStopsStartUpNamingTheFileAndTheReason) {
  kvtest::Game g(1, false);
  std::filesystem::remove(g.folder.Path() / "Data");
  std::filesystem::create_directory(g.folder.Path() / "Data");
  try {
    g.form->FormCreate();
    FAIL() << "start-up went on without its pictures";
  } catch (const std::exception& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("MenuImgs.dxg"), std::string::npos) << what;
    EXPECT_NE(what.find("No such file"), std::string::npos) << what;
  }
}

}  // namespace
