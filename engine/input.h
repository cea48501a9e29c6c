// TDXInput: the polled input states that steer the boat. Keyboard and joystick are read once a
// frame and merged into one set of 36 states; while the window is not in the foreground every
// device reports nothing.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "platform/host.h"

enum class TDXInputState : int {
  isUp = 0,
  isDown,
  isLeft,
  isRight,
  isButton1,  // Button1 .. Button32 follow
};

constexpr int kInputStateCount = 36;
using TDXInputStates = std::bitset<kInputStateCount>;

inline int ButtonState(int n) { return static_cast<int>(TDXInputState::isButton1) + n - 1; }

struct TKeyboardBindings {
  // Up to three virtual-key codes per state; 0 = none.
  std::array<std::array<std::uint8_t, 3>, kInputStateCount> Assigns{};
};

struct TJoystickSettings {
  bool Enabled = true;
  bool BindInputStates = true;
  int DeadZoneX = 50, DeadZoneY = 50, DeadZoneZ = 50;  // per cent of the half travel
  int RangeX = 1000, RangeY = 1000, RangeZ = 1000;
};

class TDXInput {
 public:
  explicit TDXInput(platform::Host& host);

  bool ActiveOnly = true;
  bool KeyboardEnabled = true;
  bool KeyboardBindInputStates = true;
  TKeyboardBindings Keyboard;  // the bindings stored with the form
  TJoystickSettings Joystick;

  // Axis values of the last update, scaled to -Range .. +Range.
  int JoyX = 0, JoyY = 0, JoyZ = 0;

  void Update();
  const TDXInputStates& States() const { return states_; }
  // The four directions alone, bit 0 Up to bit 3 Right: all that steers. A replay sets them as
  // they were recorded.
  std::uint8_t Directions() const { return static_cast<std::uint8_t>(states_.to_ulong() & 0x0F); }
  void SetDirections(std::uint8_t bits) { states_ = TDXInputStates(bits & 0x0Fu); }
  bool Has(TDXInputState s) const { return states_.test(static_cast<int>(s)); }

  // One axis of the joystick, from its raw travel to -range .. +range with the dead zone.
  static int MapAxis(int raw, int min, int max, int dead_zone_percent, int range);

 private:
  platform::Host& host_;
  TDXInputStates states_;
};
