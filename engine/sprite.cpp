/*
 * Sprites form a tree: each parent owns its children in creation order and lists them again in
 * draw_order_, sorted by z, and the engine is the root. Kill only queues a sprite on the engine's
 * dying list, and Purge frees it later through its parent, so the Move, Render and hit walks can
 * kill sprites while they run.
 */
#include "engine/sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/image_list.h"

// --- TSprite ---

TSprite::TSprite(TSprite* parent) : parent_(parent) {
  if (parent != nullptr) {
    // A direct child of the engine finds its parent's engine_ null and takes the parent itself.
    engine_ = parent->engine_ != nullptr ? parent->engine_ : dynamic_cast<TSpriteEngine*>(parent);
  }
}

TSprite::~TSprite() {
  // Only a sprite whose constructor threw gets here still holding children or a Kill mark.
  while (!children_.empty()) FreeChild(children_.back().get());
  // Its entry on the dying list would otherwise point at freed memory when Purge runs; adopted
  // sprites are taken off in FreeChild instead.
  if (!adopted_ && engine_ != nullptr) std::erase(engine_->dying_list_, this);
}

void TSprite::Adopt(std::unique_ptr<TSprite> child) {
  if (child->parent_ != this) throw ESpriteError("Sprite created under another parent");
  TSprite* raw = child.get();
  children_.push_back(std::move(child));
  InsertDrawOrder(raw);
  raw->adopted_ = true;
  if (raw->engine_ != nullptr) ++raw->engine_->sprite_count_;
}

void TSprite::InsertDrawOrder(TSprite* child) {
  // lower_bound puts a sprite before others of equal z, so it is drawn beneath them: among z 1, 2,
  // 2 a new z 2 goes to index 1.
  auto at = std::lower_bound(draw_order_.begin(), draw_order_.end(), child->z_,
                             [](const TSprite* s, int z) { return s->z_ < z; });
  draw_order_.insert(at, child);
}

void TSprite::RemoveDrawOrder(TSprite* child) { std::erase(draw_order_, child); }

void TSprite::FreeChild(TSprite* child) {
  while (!child->children_.empty()) child->FreeChild(child->children_.back().get());
  // A destructor that calls Kill on its own sprite must not queue it again.
  child->dying_ = true;
  RemoveDrawOrder(child);
  if (TSpriteEngine* e = child->engine_) {
    std::erase(e->dying_list_, child);
    --e->sprite_count_;
    if (e->probe_ == child) e->probe_ = nullptr;
  }
  auto it = std::find_if(children_.begin(), children_.end(),
                         [child](const auto& p) { return p.get() == child; });
  // The child must be one of this sprite's children; it leaves children_ before its destructor
  // runs.
  std::unique_ptr<TSprite> owned = std::move(*it);
  children_.erase(it);
  owned.reset();
}

void TSprite::SetZ(int z) {
  if (z == z_) return;
  z_ = z;
  if (adopted_) {
    parent_->RemoveDrawOrder(this);
    parent_->InsertDrawOrder(this);
  }
}

int TSprite::WorldX() const { return parent_ != nullptr ? X + parent_->WorldX() : X; }
int TSprite::WorldY() const { return parent_ != nullptr ? Y + parent_->WorldY() : Y; }

TSprite* TSprite::Items(int index) const {
  if (index < 0 || index >= Count()) {
    throw ESpriteError("Index of the list exceeds the range. (" + std::to_string(index) + ")");
  }
  return children_[index].get();
}

void TSprite::Kill() {
  // The sprite keeps moving and drawing until Purge frees it; as a probe it no longer checks hits.
  if (engine_ == nullptr || dying_) return;
  dying_ = true;
  engine_->dying_list_.push_back(this);
}

// The walks take the child count once: sprites spawned during a walk join from the next one.
void TSprite::Move(int moveCount) {
  if (!CanMove) return;
  OnMove(moveCount);
  const std::size_t n = children_.size();
  for (std::size_t i = 0; i < n && i < children_.size(); ++i) children_[i]->Move(moveCount);
}

void TSprite::RenderWalk(TSpriteEngine& engine) {
  if (!Visible) return;
  // A sprite off the surface is not drawn, but its children are still walked.
  if (engine_ != nullptr && platform::Overlaps(GetBounds(), engine.surface_rect_)) {
    OnDraw();
    ++engine.drawn_count_;
  }
  const std::size_t n = draw_order_.size();
  for (std::size_t i = 0; i < n && i < draw_order_.size(); ++i) draw_order_[i]->RenderWalk(engine);
}

int TSprite::CheckHits() {
  if (engine_ == nullptr || dying_ || !CanCollide) return 0;
  TSpriteEngine& e = *engine_;
  e.hit_count_ = 0;
  e.hits_done_ = false;
  e.probe_rect_ = GetBounds();
  e.probe_ = this;
  const std::size_t n = e.children_.size();
  // The walk goes in ownership order, not draw order, and ends once hits_done_ is set.
  for (std::size_t i = 0; i < n && i < e.children_.size() && !e.hits_done_; ++i) {
    e.children_[i]->HitWalk(e);
  }
  return e.hit_count_;
}

void TSprite::HitWalk(TSpriteEngine& e) {
  if (!CanCollide) return;
  TSprite* probe = e.probe_;
  if (probe == nullptr) {  // the probe was freed by a destructor during the walk
    e.hits_done_ = true;
    return;
  }
  // Besides overlapping, each side's HitTest must accept the other; the default accepts all.
  if (this != probe && platform::Overlaps(GetBounds(), e.probe_rect_) && probe->HitTest(this) &&
      HitTest(probe)) {
    ++e.hit_count_;
    probe->OnHit(this, e.hits_done_);
    // OnHit's flag ends the walk, as does a probe that stopped colliding or was killed.
    if (!probe->CanCollide || probe->dying_) e.hits_done_ = true;
  }
  const std::size_t n = children_.size();
  for (std::size_t i = 0; i < n && i < children_.size() && !e.hits_done_; ++i) {
    children_[i]->HitWalk(e);
  }
}

void TSprite::OnHit(TSprite*, bool&) {}
void TSprite::OnDraw() {}
void TSprite::OnMove(int) {}

platform::Rect TSprite::GetBounds() const {
  const int x = WorldX(), y = WorldY();
  return {x, y, x + Width, y + Height};
}

bool TSprite::HitTest(TSprite*) { return true; }

// --- TImageSprite ---

void TImageSprite::OnDraw() {
  if (Image == nullptr || Engine() == nullptr || Engine()->Surface() == nullptr) return;
  const platform::Rect r = GetBounds();
  // Centres the image: a box width of 32 and an image width of 20 give dx 6.
  const int dx = (Width - Image->Width()) / 2;
  const int dy = (Height - Image->Height()) / 2;
  Image->Draw(*Engine()->Surface(), r.left + dx, r.top + dy, FirstFrame + Frame);
}

void TImageSprite::OnMove(int moveCount) {
  // The current rounding mode is to nearest, so halves go to the even neighbour.
  double step = std::nearbyint(FrameSpeed * moveCount);
  if (std::isnan(step)) step = 0;
  step = std::clamp(step, static_cast<double>(std::numeric_limits<int>::min()),
                    static_cast<double>(std::numeric_limits<int>::max()));
  // Halves round to even: FrameSpeed 0.25 or 0.75 with moveCount 2 gives steps 0 and 2; the sum is
  // taken in 64 bits.
  std::int64_t f = static_cast<std::int64_t>(Frame) + static_cast<std::int64_t>(step);
  if (FrameLoop) {
    if (FrameCount <= 0) {
      f = 0;
    } else {
      f %= FrameCount;
      // C++ % keeps the dividend's sign: Frame 1, step −3 and FrameCount 4 give −2, then 2.
      if (f < 0) f += FrameCount;
    }
  } else {
    // A non-looping animation stops at either end; with FrameCount 0 both branches run and Frame
    // ends at 0.
    if (f >= FrameCount) {
      f = static_cast<std::int64_t>(FrameCount) - 1;
      FrameSpeed = 0;
    }
    if (f < 0) {
      f = 0;
      FrameSpeed = 0;
    }
  }
  Frame = static_cast<int>(f);
}

// --- TSpriteEngine ---

TSpriteEngine::~TSpriteEngine() {
  while (!children_.empty()) FreeChild(children_.back().get());
}

void TSpriteEngine::SetSurface(platform::DrawSurface* surface) {
  surface_ = surface;
  if (surface != nullptr) {
    surface_rect_ = {0, 0, platform::DrawSurface::kWidth, platform::DrawSurface::kHeight};
    Width = surface_rect_.Width();
    Height = surface_rect_.Height();
  }
}

void TSpriteEngine::Purge() {
  while (!dying_list_.empty()) {
    TSprite* s = dying_list_.back();
    // FreeChild takes s off the dying list, so the loop ends.
    s->parent_->FreeChild(s);
  }
}

void TSpriteEngine::Render() {
  // The count is reset first, so a frame that cannot draw reports none drawn.
  drawn_count_ = 0;
  if (surface_ == nullptr || !surface_->CanDraw()) return;
  RenderWalk(*this);
}
