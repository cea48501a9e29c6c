// A host for tests and tools: no display, a manual clock, recorded message boxes and desktop
// requests, and input that the test feeds in. Frames are drawn by the real renderer into an
// off-screen surface, so what a test reads back is what a player would see.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"

namespace platform {

// A text the canvas drew: its top-left corner and the text (UTF-8).
struct DrawnText {
  int x = 0;
  int y = 0;
  std::string text;
};

class HeadlessHost final : public Host {
 public:
  HeadlessHost();
  ~HeadlessHost() override;

  // Host
  std::uint64_t NowMs() override { return now_; }
  DrawSurface& Surface() override { return *surface_; }
  void ShowMessage(const std::string& utf8_text) override { messages_.push_back(utf8_text); }
  int ShowCursor(bool show) override { return cursor_count_ += show ? 1 : -1; }
  bool ShellOpen(const std::string& path) override;
  void SetFullScreen(bool full) override { full_ = full; }
  bool IsFullScreen() const override { return full_; }
  void Minimize() override { ++minimize_requests_; }
  bool IsForeground() const override { return foreground_; }
  bool CapsLockOn() const override { return caps_lock_; }
  void ReadKeyboard(std::array<std::uint8_t, 256>& keys) override { keys = keys_; }
  JoystickReading ReadJoystick() override { return joystick_; }
  void PostKeyUp(int vk) override { posted_key_ups_.push_back(vk); }
  void PumpEvents() override;
  bool WaitForWake(int max_ms) override;
  void Terminate() override { terminated_ = true; }
  bool Terminated() const override { return terminated_; }
  std::function<void()> Waker() override;
  void SetSink(EventSink* sink) override { sink_ = sink; }

  // Driving the game as a player would. Each call delivers the event, then any key release the
  // handler posted and any pending wake-up, as the real loop would right after.
  void Advance(std::uint64_t ms);  // runs every timer that falls due, in time order
  void KeyDown(int vk, unsigned shift = 0);
  void KeyUp(int vk, unsigned shift = 0);
  void Press(int vk, unsigned shift = 0);  // down, then up
  void Type(const std::string& utf8);      // character events
  void MouseMove(int x, int y, unsigned shift = 0);
  void Click(int x, int y);  // move, left down, click, left up
  void RightClick(int x, int y);
  void CloseRequest();
  void Activate();
  void Deactivate();

  // Who runs the world while this game waits for the network: several games in one test run
  // each other from here and move this game's clock on. Without a hook the wait sleeps for
  // real, in short steps, and the clock follows.
  void SetWaitHook(std::function<void(int max_ms)> hook) { wait_hook_ = std::move(hook); }
  // Moves the clock without running timers, as time passes inside a blocking handler.
  void Skip(std::uint64_t ms) { now_ += ms; }

  // Held keys and joystick for the polled input states.
  void HoldKey(int vk, bool down) { keys_[vk & 255] = down ? 0x80 : 0; }
  void SetJoystick(const JoystickReading& r) { joystick_ = r; }
  void SetForeground(bool fg) { foreground_ = fg; }
  void SetCapsLock(bool on) { caps_lock_ = on; }

  // What the game asked of the desktop.
  const std::vector<std::string>& Messages() const { return messages_; }
  void ClearMessages() { messages_.clear(); }
  const std::vector<std::string>& Opened() const { return opened_; }
  int CursorCount() const { return cursor_count_; }
  int MinimizeRequests() const { return minimize_requests_; }
  // The texts drawn for the frame last presented (since the flip before it), in drawing order:
  // what a player reads on screen.
  const std::vector<DrawnText>& FrameTexts() const { return *frame_texts_; }

 private:
  void AfterEvent();

  std::uint64_t now_ = 1000;
  std::shared_ptr<std::vector<DrawnText>> frame_texts_;
  std::unique_ptr<DrawSurface> surface_;
  EventSink* sink_ = nullptr;
  std::vector<std::string> messages_;
  std::vector<std::string> opened_;
  std::deque<int> posted_key_ups_;
  std::array<std::uint8_t, 256> keys_{};
  JoystickReading joystick_;
  std::shared_ptr<std::atomic<bool>> woken_;
  std::function<void(int)> wait_hook_;
  int cursor_count_ = 0;
  int minimize_requests_ = 0;
  bool full_ = false;
  bool foreground_ = true;
  bool caps_lock_ = false;
  bool terminated_ = false;
};

}  // namespace platform
