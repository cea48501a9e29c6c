/*
 * Implements the desktop host on SDL2: the constructor sets up SDL, the window, the drawing
 * surface and the signal catcher, and Run then hands every window, keyboard, mouse and user event
 * to the EventSink given to SetSink, between runs of the sink's timers. Three consecutive user
 * event types are registered: the first wakes the game, the second carries a posted key release,
 * the third a caught quit signal. Events and timers run on the thread calling Run; the Waker
 * function and the signal callback only push events, from any thread. Terminate stops Run and
 * PumpEvents at their next check.
 */
#include "platform/desktop_host.h"

#include <SDL.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>

#include "codecs/utf8.h"
#include "platform/keymap.h"
#include "platform/keys.h"
#include "platform/quit_signals.h"
#include "platform/sdl_surface.h"
#include "platform/shell.h"

namespace platform {
namespace {

constexpr char kTitle[] = "Клевария мультиплейер";

// Left and right modifier keys both count; other modifiers are ignored.
unsigned ShiftMask(Uint16 mod) {
  unsigned m = 0;
  if (mod & KMOD_SHIFT) m |= kShift;
  if (mod & KMOD_ALT) m |= kAlt;
  if (mod & KMOD_CTRL) m |= kCtrl;
  return m;
}

class SdlDesktopHost final : public DesktopHost {
 public:
  SdlDesktopHost() {
    // Signals are ours to catch (SDL would make SIGINT and SIGTERM a close request and leave
    // SIGHUP out), and closing the window is one request, not a second one as the last window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Video failing is fatal, and the constructor throws before any window exists.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
      throw std::runtime_error(std::string("SDL: ") + SDL_GetError());
    }
    // Its result is unchecked; OpenJoystick opens a device only when SDL_NumJoysticks reports one.
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
    // Reserves three consecutive types: wake_event_ is the wake, + 1 a posted key up, + 2 a quit
    // signal; every comparison in Dispatch relies on this order.
    wake_event_ = SDL_RegisterEvents(3);
    window_ = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               DrawSurface::kWidth, DrawSurface::kHeight, SDL_WINDOW_SHOWN);
    if (!window_) throw std::runtime_error(std::string("SDL window: ") + SDL_GetError());
    surface_ = CreateWindowSurface(window_);
    // The window is cleared and shown once before the game draws anything.
    surface_->Fill(0);
    surface_->Flip();
    const Uint32 quit_event = wake_event_ + 2;
    // The callback only queues an event carrying the signal number, so the signal is handled later
    // on the loop thread.
    signals_ = std::make_unique<QuitSignals>([quit_event](int signo) {
      SDL_Event e{};
      e.type = quit_event;
      e.user.code = signo;
      SDL_PushEvent(&e);  // thread-safe
    });
  }

  ~SdlDesktopHost() override {
    // The signal catcher goes first, while SDL's event queue still exists for any event it pushes.
    signals_.reset();
    surface_.reset();
    if (pad_) SDL_GameControllerClose(pad_);
    if (stick_) SDL_JoystickClose(stick_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  std::uint64_t NowMs() override { return SDL_GetTicks64(); }
  DrawSurface& Surface() override { return *surface_; }

  void ShowMessage(const std::string& text) override {
    // The box takes the focus; those focus changes are the box's, not the user's.
    in_message_box_ = true;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, kTitle, text.c_str(), window_);
    // Window events queued while the box was up, focus changes among them, are dropped so the sink
    // never sees them.
    SDL_FlushEvent(SDL_WINDOWEVENT);
    in_message_box_ = false;
  }

  int ShowCursor(bool show) override {
    // Counts nested calls: from 0, a hide gives -1 and hides the cursor, and a show brings it back
    // to 0 and shows it; two hides need two shows.
    cursor_count_ += show ? 1 : -1;
    SDL_ShowCursor(cursor_count_ >= 0 ? SDL_ENABLE : SDL_DISABLE);
    return cursor_count_;
  }

  bool ShellOpen(const std::string& path) override {
    auto target = DesktopTarget(path);
    // When DesktopTarget rejects the path, nothing is launched and false is returned.
    return target && LaunchDesktopOpen(*target);
  }

  void SetFullScreen(bool full) override {
    SDL_SetWindowFullscreen(window_, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // Leaving full screen puts back the fixed window size and centres the window.
    if (!full) {
      SDL_SetWindowSize(window_, DrawSurface::kWidth, DrawSurface::kHeight);
      SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    full_ = full;
    // The size or mode of the window changed, so the whole surface is drawn again.
    ForceRedraw(*surface_);
  }
  bool IsFullScreen() const override { return full_; }
  void Minimize() override { SDL_MinimizeWindow(window_); }
  bool IsForeground() const override {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
  }
  bool CapsLockOn() const override { return (SDL_GetModState() & KMOD_CAPS) != 0; }

  void ReadKeyboard(std::array<std::uint8_t, 256>& keys) override {
    // The game's virtual-key array: 0x80 marks a held key, and scancodes with no mapping or
    // outside 1..255 are skipped.
    keys.fill(0);
    int n = 0;
    const Uint8* state = SDL_GetKeyboardState(&n);
    for (int sc = 0; sc < n; ++sc) {
      if (!state[sc]) continue;
      int v = VirtualKeyFromScancode(static_cast<SDL_Scancode>(sc));
      if (v > 0 && v < 256) keys[v] = 0x80;
    }
  }

  JoystickReading ReadJoystick() override {
    JoystickReading r;
    // Opens a device lazily, so one plugged in later is found on a later read while none is open.
    OpenJoystick();
    r.min = 0;
    r.max = 65535;
    // SDL reports -32768..32767; the game's mapping expects a travel starting at 0.
    if (pad_) {
      r.present = true;
      // Adding 32768 maps -32768..32767 to 0..65535: the centre 0 becomes 32768.
      r.x = SDL_GameControllerGetAxis(pad_, SDL_CONTROLLER_AXIS_LEFTX) + 32768;
      r.y = SDL_GameControllerGetAxis(pad_, SDL_CONTROLLER_AXIS_LEFTY) + 32768;
      r.z = SDL_GameControllerGetAxis(pad_, SDL_CONTROLLER_AXIS_RIGHTX) + 32768;
      // Bits follow SDL's controller button order, capped at 32 to fit the mask.
      for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < 32; ++b) {
        if (SDL_GameControllerGetButton(pad_, static_cast<SDL_GameControllerButton>(b))) {
          r.buttons |= 1u << b;
        }
      }
      // The pad's cross also steers, as a joystick's hat would.
      if (SDL_GameControllerGetButton(pad_, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) r.x = 0;
      if (SDL_GameControllerGetButton(pad_, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) r.x = 65535;
      if (SDL_GameControllerGetButton(pad_, SDL_CONTROLLER_BUTTON_DPAD_UP)) r.y = 0;
      if (SDL_GameControllerGetButton(pad_, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) r.y = 65535;
    } else if (stick_) {
      r.present = true;
      int axes = SDL_JoystickNumAxes(stick_);
      // Missing axes read as centred, 32768.
      r.x = (axes > 0 ? SDL_JoystickGetAxis(stick_, 0) : 0) + 32768;
      r.y = (axes > 1 ? SDL_JoystickGetAxis(stick_, 1) : 0) + 32768;
      r.z = (axes > 2 ? SDL_JoystickGetAxis(stick_, 2) : 0) + 32768;
      int buttons = std::min(SDL_JoystickNumButtons(stick_), 32);
      for (int b = 0; b < buttons; ++b) {
        if (SDL_JoystickGetButton(stick_, b)) r.buttons |= 1u << b;
      }
    }
    return r;
  }

  void PostKeyUp(int v) override {
    SDL_Event e{};
    e.type = wake_event_ + 1;
    e.user.code = v;
    // The release waits behind events already queued and reaches OnKeyUp with no modifier flags.
    SDL_PushEvent(&e);
  }

  void PumpEvents() override {
    SDL_Event e;
    while (!terminated_ && SDL_PollEvent(&e)) Dispatch(e);
  }

  bool WaitForWake(int max_ms) override {
    // A negative wait counts as 0, so the queue is checked once before giving up.
    const std::uint64_t end = NowMs() + static_cast<std::uint64_t>(max_ms < 0 ? 0 : max_ms);
    for (;;) {
      SDL_PumpEvents();
      SDL_Event e;
      // Takes only wake events out of the queue; every other event stays for PumpEvents or Run.
      if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, wake_event_, wake_event_) > 0) return true;
      const std::uint64_t now = NowMs();
      if (now >= end) return false;
      // Sleeps at most 2 ms a round, so a wake is noticed within about that.
      SDL_Delay(static_cast<Uint32>(std::min<std::uint64_t>(end - now, 2)));
    }
  }

  void Terminate() override { terminated_ = true; }
  bool Terminated() const override { return terminated_; }

  std::function<void()> Waker() override {
    Uint32 type = wake_event_;
    return [type] {
      SDL_Event e{};
      e.type = type;
      SDL_PushEvent(&e);  // thread-safe
    };
  }

  void SetSink(EventSink* sink) override { sink_ = sink; }

  void Run() override {
    while (!terminated_) {
      std::uint64_t now = NowMs();
      // With no sink the loop still wakes every 100 ms, so a quit signal can end it.
      std::uint64_t due = sink_ ? sink_->NextDueMs() : now + 100;
      // Caps the sleep at 250 ms; a due time already past gives 0, so the timers run without
      // waiting.
      int wait = due <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(due - now, 250));
      // As the application's standard error message does: show the error and carry on.
      try {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, wait)) {
          Dispatch(e);
          // After the first event the rest of the queue is drained before the timers run.
          PumpEvents();
        }
        if (!terminated_ && sink_) sink_->RunTimers(NowMs());
      } catch (const std::exception& ex) {
        // An exception from any handler or timer is reported and the loop goes on; without a sink
        // it is shown in a message box.
        if (sink_) {
          sink_->OnHandlerError(ex.what());
        } else {
          ShowMessage(ex.what());
        }
      }
    }
  }

 private:
  void OpenJoystick() {
    // Only device 0 is opened, and only while no device is open.
    if (pad_ || stick_ || SDL_NumJoysticks() <= 0) return;
    // A device SDL knows as a game controller is read through that API, with named axes and the
    // cross; any other is read as a raw joystick.
    if (SDL_IsGameController(0)) {
      pad_ = SDL_GameControllerOpen(0);
    } else {
      stick_ = SDL_JoystickOpen(0);
    }
  }

  void Dispatch(const SDL_Event& e) {
    if (!sink_) {
      // With no game to end cleanly, a signal still ends the loop.
      if (e.type == wake_event_ + 2) Terminate();
      return;
    }
    if (e.type == wake_event_) {
      sink_->OnWake();
      return;
    }
    if (e.type == wake_event_ + 1) {
      sink_->OnKeyUp(e.user.code, 0);
      return;
    }
    if (e.type == wake_event_ + 2) {
      sink_->OnQuitSignal(e.user.code);
      return;
    }
    switch (e.type) {
      case SDL_QUIT:
        // Where the desktop still sends it after a window's close, it is the same request.
        sink_->OnCloseRequest();
        break;
      case SDL_WINDOWEVENT:
        // Every window event during a message box is ignored.
        if (in_message_box_) break;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            sink_->OnCloseRequest();
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESTORED:
            ForceRedraw(*surface_);
            break;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            sink_->OnActivate();
            break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            sink_->OnDeactivate();
            break;
          case SDL_WINDOWEVENT_MINIMIZED:
            sink_->OnMinimize();
            break;
          case SDL_WINDOWEVENT_MAXIMIZED:
            // Maximising is undone at once, so the window keeps its fixed size, and the sink is
            // only told of it.
            SDL_RestoreWindow(window_);
            sink_->OnMaximize();
            break;
          default:
            break;
        }
        break;
      case SDL_KEYDOWN: {
        int v = VirtualKeyFromScancode(e.key.keysym.scancode);
        if (v) sink_->OnKeyDown(v, ShiftMask(e.key.keysym.mod));
        // SDL sends no text input for Backspace, so it also reaches OnKeyPress as character 8.
        if (v == vk::kBack) sink_->OnKeyPress(8);
        break;
      }
      case SDL_KEYUP: {
        int v = VirtualKeyFromScancode(e.key.keysym.scancode);
        if (v) sink_->OnKeyUp(v, ShiftMask(e.key.keysym.mod));
        break;
      }
      case SDL_TEXTINPUT:
        // Each code point of the UTF-8 text becomes one key press.
        for (char32_t c : unicode::DecodeUtf8(e.text.text)) sink_->OnKeyPress(c);
        break;
      case SDL_MOUSEMOTION: {
        int x = e.motion.x, y = e.motion.y;
        sink_->OnMouseMove(ShiftMask(SDL_GetModState()), x, y);
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        int x = e.button.x, y = e.button.y;
        // Left is 1, right 3, and every other button, middle included, 2.
        int button = e.button.button == SDL_BUTTON_LEFT    ? 1
                     : e.button.button == SDL_BUTTON_RIGHT ? 3
                                                           : 2;
        unsigned shift = ShiftMask(SDL_GetModState());
        if (e.type == SDL_MOUSEBUTTONDOWN) {
          sink_->OnMouseDown(button, shift, x, y);
        } else {
          // A left release reaches OnClick before OnMouseUp.
          if (button == 1) sink_->OnClick();
          sink_->OnMouseUp(button, shift, x, y);
        }
        break;
      }
      default:
        break;
    }
  }

  SDL_Window* window_ = nullptr;
  std::unique_ptr<DrawSurface> surface_;
  std::unique_ptr<QuitSignals> signals_;
  SDL_GameController* pad_ = nullptr;
  SDL_Joystick* stick_ = nullptr;
  EventSink* sink_ = nullptr;
  Uint32 wake_event_ = 0;
  // 0 or more keeps the cursor visible; it starts visible.
  int cursor_count_ = 0;
  bool full_ = false;
  bool terminated_ = false;
  bool in_message_box_ = false;
};

}  // namespace

std::unique_ptr<DesktopHost> DesktopHost::Create() { return std::make_unique<SdlDesktopHost>(); }

}  // namespace platform
