// The sprite engine: one tree of sprites under a TSpriteEngine root, moved, purged and drawn once
// per frame. The engine owns every sprite; game code keeps plain pointers and removes a sprite
// with Kill, which frees it at the next Purge.
#pragma once

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/surface.h"
#include "platform/types.h"

class TSpriteEngine;
class TPictureCollectionItem;

// "Index of the list exceeds the range. (%d)".
class ESpriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSprite {
 public:
  // Sprites come to be through Spawn on their parent; `parent` is null only for the root.
  explicit TSprite(TSprite* parent);
  virtual ~TSprite();
  TSprite(const TSprite&) = delete;
  TSprite& operator=(const TSprite&) = delete;

  // Creates a T under this sprite as T(this, args...) and hands the engine its ownership. A
  // constructor that throws leaves the tree as it was.
  template <class T, class... A>
  T* Spawn(A&&... args) {
    static_assert(std::is_base_of_v<TSprite, T>);
    auto sprite = std::make_unique<T>(this, std::forward<A>(args)...);
    T* raw = sprite.get();
    Adopt(std::move(sprite));
    return raw;
  }

  TSpriteEngine* Engine() const { return engine_; }
  TSprite* Parent() const { return parent_; }
  bool Dying() const { return dying_; }

  bool CanCollide = true;
  bool CanMove = true;
  bool Visible = true;
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;

  int Z() const { return z_; }
  // Re-sorts the sprite among its siblings; the same value keeps its place.
  void SetZ(int z);

  int WorldX() const;
  int WorldY() const;

  // Children in creation order; an index outside them raises ESpriteError.
  int Count() const { return static_cast<int>(children_.size()); }
  TSprite* Items(int index) const;
  // The children by Z, ascending; among equal Z the one inserted last comes first.
  const std::vector<TSprite*>& DrawOrder() const { return draw_order_; }

  // Marks the sprite for the next Purge; a second call does nothing.
  void Kill();
  // Hit test of this sprite against the whole tree; calls OnHit for each sprite touched.
  int CheckHits();
  // Moves this sprite and its subtree, unless CanMove is off.
  void Move(int moveCount);

  virtual void OnHit(TSprite* other, bool& done);
  virtual void OnDraw();
  virtual void OnMove(int moveCount);
  virtual platform::Rect GetBounds() const;
  virtual bool HitTest(TSprite* other);

 private:
  friend class TSpriteEngine;
  void Adopt(std::unique_ptr<TSprite> child);
  void InsertDrawOrder(TSprite* child);
  void RemoveDrawOrder(TSprite* child);
  void FreeChild(TSprite* child);
  void RenderWalk(TSpriteEngine& engine);
  void HitWalk(TSpriteEngine& engine);

  TSpriteEngine* engine_ = nullptr;
  TSprite* parent_ = nullptr;
  std::vector<std::unique_ptr<TSprite>> children_;
  std::vector<TSprite*> draw_order_;
  bool dying_ = false;
  bool adopted_ = false;
  int z_ = 0;
};

// A sprite that shows one frame of an image entry and steps its frames by the move count.
class TImageSprite : public TSprite {
 public:
  explicit TImageSprite(TSprite* parent) : TSprite(parent) {}

  int FrameCount = 0;
  bool FrameLoop = false;
  int Frame = 0;
  double FrameSpeed = 0;
  int FirstFrame = 0;
  // Not owned: an entry of one of the form's image lists.
  TPictureCollectionItem* Image = nullptr;

  // Draws frame FirstFrame + Frame centred in the sprite's box.
  void OnDraw() override;
  // Advances Frame by FrameSpeed × moveCount, then wraps or clamps it.
  void OnMove(int moveCount) override;
};

// The root of the tree.
class TSpriteEngine : public TSprite {
 public:
  TSpriteEngine() : TSprite(nullptr) {}
  ~TSpriteEngine() override;

  int SpriteCount() const { return sprite_count_; }
  int HitCount() const { return hit_count_; }
  bool HitsDone() const { return hits_done_; }
  const platform::Rect& ProbeRect() const { return probe_rect_; }
  TSprite* Probe() const { return probe_; }
  const std::vector<TSprite*>& DyingList() const { return dying_list_; }
  int DrawnCount() const { return drawn_count_; }
  platform::DrawSurface* Surface() const { return surface_; }
  const platform::Rect& SurfaceRect() const { return surface_rect_; }

  // The surface OnDraw draws on (null: none); its rectangle becomes the root's size.
  void SetSurface(platform::DrawSurface* surface);

  // Frees every sprite marked by Kill, the last marked first.
  void Purge();
  // Draws the tree in depth order; nothing while the surface cannot draw.
  void Render();

 private:
  friend class TSprite;
  int sprite_count_ = 0;
  int hit_count_ = 0;
  bool hits_done_ = false;
  platform::Rect probe_rect_;
  TSprite* probe_ = nullptr;
  std::vector<TSprite*> dying_list_;
  int drawn_count_ = 0;
  platform::DrawSurface* surface_ = nullptr;
  platform::Rect surface_rect_;
};

// The form's sprite-engine component: owns one engine and binds it to the drawing surface.
class TDXSpriteEngine {
 public:
  TSpriteEngine& Engine() { return engine_; }

  // Binds to an initialised surface (null when it is finalised or goes away).
  void SetSurface(platform::DrawSurface* surface) { engine_.SetSurface(surface); }

  void Move(int moveCount) { engine_.Move(moveCount); }
  void Purge() { engine_.Purge(); }
  void Render() { engine_.Render(); }

 private:
  TSpriteEngine engine_;
};
