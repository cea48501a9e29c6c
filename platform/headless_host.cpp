#include "platform/headless_host.h"

#include <chrono>
#include <thread>

#include "codecs/utf8.h"
#include "platform/keys.h"
#include "platform/shell.h"

namespace platform {

HeadlessHost::HeadlessHost()
    : surface_(CreateHeadlessSurface()), woken_(std::make_shared<std::atomic<bool>>(false)) {}

HeadlessHost::~HeadlessHost() = default;

bool HeadlessHost::ShellOpen(const std::string& path) {
  // Recorded, never launched: tests must not open a browser.
  auto target = DesktopTarget(path);
  if (!target) return false;
  opened_.push_back(*target);
  return true;
}

std::function<void()> HeadlessHost::Waker() {
  auto flag = woken_;
  return [flag] { flag->store(true); };
}

void HeadlessHost::PumpEvents() {
  while (!posted_key_ups_.empty() && sink_) {
    int v = posted_key_ups_.front();
    posted_key_ups_.pop_front();
    sink_->OnKeyUp(v, 0);
  }
  if (woken_->exchange(false) && sink_) sink_->OnWake();
}

bool HeadlessHost::WaitForWake(int max_ms) {
  if (woken_->exchange(false)) return true;
  if (wait_hook_) {
    wait_hook_(max_ms);
  } else {
    const int step = max_ms < 2 ? max_ms : 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
    now_ += static_cast<std::uint64_t>(step);
  }
  return woken_->exchange(false);
}

void HeadlessHost::AfterEvent() { PumpEvents(); }

void HeadlessHost::Advance(std::uint64_t ms) {
  const std::uint64_t end = now_ + ms;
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
  keys_[v & 255] = 0x80;
  if (sink_) sink_->OnKeyDown(v, shift);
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
