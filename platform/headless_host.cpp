/*
 * Implements the test host. A surface wrapper notes each TextOut of the frame being drawn and
 * hands that list to the host's shared vector at each flip. Input methods call the sink directly
 * and then pump, which delivers posted key releases and at most one OnWake. The clock moves only
 * through Advance, Skip and the waits in WaitForWake.
 */
#include "platform/headless_host.h"

#include <chrono>
#include <thread>
#include <utility>

#include "codecs/utf8.h"
#include "platform/keys.h"
#include "platform/shell.h"

namespace platform {
namespace {

// The off-screen surface, noting each text drawn; a flip hands the frame's texts over.
class TextNotingSurface final : public DrawSurface {
 public:
  TextNotingSurface(std::unique_ptr<DrawSurface> inner,
                    std::shared_ptr<std::vector<DrawnText>> presented)
      : inner_(std::move(inner)), presented_(std::move(presented)) {}

  bool CanDraw() const override { return inner_->CanDraw(); }
  void Fill(TColor color) override { inner_->Fill(color); }
  std::unique_ptr<Texture> CreateTexture(Image image, bool transparent, TColor key) override {
    return inner_->CreateTexture(std::move(image), transparent, key);
  }
  void Draw(const Texture& tex, const Rect& src, int x, int y) override {
    inner_->Draw(tex, src, x, y);
  }
  void StretchDraw(const Texture& tex, const Rect& src, const Rect& dst) override {
    inner_->StretchDraw(tex, src, dst);
  }
  void DrawAdd(const Texture& tex, const Rect& src, const Rect& dst, int alpha) override {
    inner_->DrawAdd(tex, src, dst, alpha);
  }
  void DrawAlpha(const Texture& tex, const Rect& src, const Rect& dst, int alpha) override {
    inner_->DrawAlpha(tex, src, dst, alpha);
  }
  void DrawRotate(const Texture& tex, const Rect& src, int x, int y, int w, int h, double cx,
                  double cy, int angle) override {
    inner_->DrawRotate(tex, src, x, y, w, h, cx, cy, angle);
  }
  void SetFont(const FontStyle& font) override { inner_->SetFont(font); }
  const FontStyle& Font() const override { return inner_->Font(); }
  int TextWidth(std::string_view text) override { return inner_->TextWidth(text); }
  void TextOut(int x, int y, std::string_view text) override {
    drawing_.push_back({x, y, std::string(text)});
    inner_->TextOut(x, y, text);
  }
  void SetPen(TColor color, int width) override { inner_->SetPen(color, width); }
  void Rectangle(int left, int top, int right, int bottom) override {
    inner_->Rectangle(left, top, right, bottom);
  }
  // Swapping moves this frame's texts to the shared vector and leaves the previous frame's texts
  // in drawing_, which the clear drops. Draw A and B, then flip: FrameTexts is [A, B], and the
  // next frame starts empty.
  void Flip() override {
    inner_->Flip();
    presented_->swap(drawing_);
    drawing_.clear();
  }
  int FlipCount() const override { return inner_->FlipCount(); }
  Image ReadPixels() override { return inner_->ReadPixels(); }
  bool SavePng(const std::string& path) override { return inner_->SavePng(path); }

 private:
  std::unique_ptr<DrawSurface> inner_;
  std::shared_ptr<std::vector<DrawnText>> presented_;
  std::vector<DrawnText> drawing_;
};

}  // namespace

// frame_texts_ is declared before surface_, so it exists when the wrapper is built, and both hold
// the same vector.
HeadlessHost::HeadlessHost()
    : frame_texts_(std::make_shared<std::vector<DrawnText>>()),
      surface_(std::make_unique<TextNotingSurface>(CreateHeadlessSurface(), frame_texts_)),
      woken_(std::make_shared<std::atomic<bool>>(false)) {}

HeadlessHost::~HeadlessHost() = default;

bool HeadlessHost::ShellOpen(const std::string& path) {
  // Recorded, never launched: tests must not open a browser.
  auto target = DesktopTarget(path);
  if (!target) return false;
  opened_.push_back(*target);
  return true;
}

std::function<void()> HeadlessHost::Waker() {
  // The lambda holds its own share of the flag, so another thread may call it even after the host
  // is gone.
  auto flag = woken_;
  return [flag] { flag->store(true); };
}

void HeadlessHost::PumpEvents() {
  // Posted releases go out oldest first, and a release posted by one of these handlers is
  // delivered in the same loop.
  while (!posted_key_ups_.empty() && sink_) {
    int v = posted_key_ups_.front();
    posted_key_ups_.pop_front();
    sink_->OnKeyUp(v, 0);
  }
  // exchange clears the flag as it reads it, so any number of Waker calls since the last pump give
  // one OnWake.
  if (woken_->exchange(false) && sink_) sink_->OnWake();
}

bool HeadlessHost::WaitForWake(int max_ms) {
  if (woken_->exchange(false)) return true;
  if (wait_hook_) {
    wait_hook_(max_ms);
  } else {
    // Sleeps at most 2 ms and moves the clock by the same step: max_ms 50 sleeps 2, max_ms 1
    // sleeps 1. With a hook, the clock is left to the hook.
    const int step = max_ms < 2 ? max_ms : 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
    now_ += static_cast<std::uint64_t>(step);
  }
  return woken_->exchange(false);
}

void HeadlessHost::AfterEvent() { PumpEvents(); }

void HeadlessHost::Advance(std::uint64_t ms) {
  const std::uint64_t end = now_ + ms;
  // Jumps the clock to each due time, never back. From 1000, Advance(100) with timers due at 1030
  // and 1070 runs them at those times, stops at the first due time past 1100, and leaves the clock
  // at 1100.
  while (sink_ && !terminated_) {
    PumpEvents();
    std::uint64_t due = sink_->NextDueMs();
    if (due > end) break;
    if (due > now_) now_ = due;
    sink_->RunTimers(now_);
  }
  now_ = end;
  PumpEvents();
}

void HeadlessHost::KeyDown(int v, unsigned shift) {
  // Bit 7 marks the key down in the table ReadKeyboard copies.
  keys_[v & 255] = 0x80;
  if (sink_) sink_->OnKeyDown(v, shift);
  // Backspace also arrives as the character 8, as OnKeyPress expects.
  if (v == vk::kBack && sink_) sink_->OnKeyPress(8);
  AfterEvent();
}

void HeadlessHost::KeyUp(int v, unsigned shift) {
  keys_[v & 255] = 0;
  if (sink_) sink_->OnKeyUp(v, shift);
  AfterEvent();
}

void HeadlessHost::Press(int v, unsigned shift) {
  KeyDown(v, shift);
  KeyUp(v, shift);
}

void HeadlessHost::Type(const std::string& utf8) {
  for (char32_t c : unicode::DecodeUtf8(utf8)) {
    if (!sink_) return;
    sink_->OnKeyPress(c);
    AfterEvent();
  }
}

void HeadlessHost::MouseMove(int x, int y, unsigned shift) {
  if (sink_) sink_->OnMouseMove(shift, x, y);
  AfterEvent();
}

void HeadlessHost::Click(int x, int y) {
  MouseMove(x, y);
  // The sink is checked once here. Down, click and up then follow in that order, each followed by
  // a pump.
  if (!sink_) return;
  sink_->OnMouseDown(1, 0, x, y);
  AfterEvent();
  sink_->OnClick();
  AfterEvent();
  sink_->OnMouseUp(1, 0, x, y);
  AfterEvent();
}

void HeadlessHost::RightClick(int x, int y) {
  MouseMove(x, y);
  if (!sink_) return;
  sink_->OnMouseDown(3, 0, x, y);
  AfterEvent();
  sink_->OnMouseUp(3, 0, x, y);
  AfterEvent();
}

void HeadlessHost::CloseRequest() {
  if (sink_) sink_->OnCloseRequest();
  AfterEvent();
}

void HeadlessHost::Activate() {
  foreground_ = true;
  if (sink_) sink_->OnActivate();
  AfterEvent();
}

void HeadlessHost::Deactivate() {
  foreground_ = false;
  if (sink_) sink_->OnDeactivate();
  AfterEvent();
}

}  // namespace platform
