// What the game needs from the desktop: a clock, the drawing surface, message boxes, the cursor,
// the keyboard and joystick, the display mode, opening files, and a way to run pending events.
// The game sees only this interface; SdlHost drives a real window, HeadlessHost runs in tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/surface.h"

namespace platform {

// Raw joystick reading: axes in their raw travel, buttons 0..31.
struct JoystickReading {
  bool present = false;
  int x = 0, y = 0, z = 0;
  int min = 0, max = 65535;  // the raw travel of every axis
  std::uint32_t buttons = 0;
};

// Everything the window delivers to the game, on the game's one thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Keys as Windows virtual-key codes; shift is a mask of ShiftFlags.
  virtual void OnKeyDown(int vk, unsigned shift) = 0;
  virtual void OnKeyUp(int vk, unsigned shift) = 0;
  // One character typed, as a Unicode code point (8 is Backspace).
  virtual void OnKeyPress(char32_t ch) = 0;
  // Pointer positions are in pixels of the 800 x 600 surface.
  virtual void OnMouseMove(unsigned shift, int x, int y) = 0;
  virtual void OnMouseDown(int button, unsigned shift, int x, int y) = 0;  // 1 left, 3 right
  virtual void OnMouseUp(int button, unsigned shift, int x, int y) = 0;
  virtual void OnClick() = 0;  // a left click, after its down and up
  // The window's close box, the window manager's close, Alt+F4: a request, not an order.
  virtual void OnCloseRequest() = 0;
  // The system wants the program ended (SIGTERM, SIGINT, SIGHUP): nobody is there to ask.
  virtual void OnQuitSignal(int signo) = 0;
  virtual void OnActivate() = 0;    // the program became the active application
  virtual void OnDeactivate() = 0;  // another program became active
  virtual void OnMinimize() = 0;
  virtual void OnMaximize() = 0;
  virtual void OnCaptionDoubleClick() = 0;
  // Another thread (the network) has something for the game.
  virtual void OnWake() = 0;
  // A handler failed with this error; the game shows it as its standard error message.
  virtual void OnHandlerError(const std::string& text) = 0;
  // Timers: the loop sleeps until NextDueMs() (or an event) and then calls RunTimers(now).
  virtual std::uint64_t NextDueMs() = 0;
  virtual void RunTimers(std::uint64_t now_ms) = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  virtual std::uint64_t NowMs() = 0;
  virtual DrawSurface& Surface() = 0;

  // Modal message box with one OK button; returns when it is closed.
  virtual void ShowMessage(const std::string& utf8_text) = 0;
  // Adjusts the cursor's display count by one step and returns the new count; the cursor shows
  // while the count is 0 or more.
  virtual int ShowCursor(bool show) = 0;
  // Opens a file or web address through the desktop; false when refused or failed.
  virtual bool ShellOpen(const std::string& path) = 0;

  virtual void SetFullScreen(bool full) = 0;
  virtual bool IsFullScreen() const = 0;
  virtual void Minimize() = 0;
  virtual bool IsForeground() const = 0;
  virtual bool CapsLockOn() const = 0;

  // The state of the 256 virtual keys (bit 7 = down) and of the first joystick.
  virtual void ReadKeyboard(std::array<std::uint8_t, 256>& keys) = 0;
  virtual JoystickReading ReadJoystick() = 0;

  // Delivers a key release as if the user had made it, after the current handler returns.
  virtual void PostKeyUp(int vk) = 0;
  // Runs the events waiting now (a blocking handler's "let pending messages run").
  virtual void PumpEvents() = 0;
  // Waits up to `max_ms` for the waker and consumes its wake-up; every other event stays
  // queued. A handler that waits for the network calls this, so no input is handled inside it.
  virtual bool WaitForWake(int max_ms) = 0;
  // Ends the event loop; Run returns after the current handler.
  virtual void Terminate() = 0;
  virtual bool Terminated() const = 0;
  // A thread-safe wake-up that reaches EventSink::OnWake on the game thread.
  virtual std::function<void()> Waker() = 0;

  virtual void SetSink(EventSink* sink) = 0;
};

}  // namespace platform
