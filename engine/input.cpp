/*
 * Sets the stored key bindings and, once a frame, turns the host's keyboard snapshot and joystick
 * reading into the state bits and the scaled axes. Update clears every state first and only sets
 * bits after that, so keyboard and joystick combine by OR. With ActiveOnly set and the window in
 * the background, it returns before reading either device.
 */
#include "engine/input.h"

#include "platform/keys.h"

TDXInput::TDXInput(platform::Host& host) : host_(host) {
  auto bind = [this](TDXInputState s, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    Keyboard.Assigns[static_cast<int>(s)] = {a, b, c};
  };
  // The bindings as stored with the form; start-up rebinds Down to Ctrl and Space.
  bind(TDXInputState::isUp, 0x4B, vk::kUp, 0x68);
  bind(TDXInputState::isDown, 0x4A, vk::kDown, 0x62);
  bind(TDXInputState::isLeft, 0x48, vk::kLeft, 0x64);
  bind(TDXInputState::isRight, 0x4C, vk::kRight, 0x66);
  // Button n is state isButton1 + n − 1, so button 1 is index 4 and button 9 is index 12; a 0
  // leaves that slot unbound.
  Keyboard.Assigns[ButtonState(1)] = {0x5A, vk::kSpace, 0};
  Keyboard.Assigns[ButtonState(2)] = {0x58, vk::kReturn, 0};
  Keyboard.Assigns[ButtonState(9)] = {vk::kF2, 0, 0};
}

// Example with min 0, max 65535, dead zone 50 and range 1000: half is 32767 and dead is 16383. Raw
// 65535 gives shifted 16385, and 16385·1000/16384 = 1000; raw 0 gives −1000.
int TDXInput::MapAxis(int raw, int min, int max, int dead_zone_percent, int range) {
  // Integer division truncating toward zero at every step, as the mapping is defined.
  const long half = (static_cast<long>(max) - min) / 2;
  const long dead = dead_zone_percent * half / 100;
  const long offset = raw - half;
  // A dead zone of 100% or more, or a max not above min, leaves no travel to divide by, so the
  // axis reads 0.
  if (half - dead <= 0) return 0;
  if (offset <= dead && offset >= -dead) return 0;
  const long shifted = offset > 0 ? offset - dead : offset + dead;
  return static_cast<int>(shifted * range / (half - dead));
}

void TDXInput::Update() {
  states_.reset();
  const bool foreground = host_.IsForeground();
  if (ActiveOnly && !foreground) return;

  if (KeyboardEnabled && KeyboardBindInputStates) {
    std::array<std::uint8_t, 256> keys{};
    host_.ReadKeyboard(keys);
    for (int s = 0; s < kInputStateCount; ++s) {
      for (std::uint8_t k : Keyboard.Assigns[s]) {
        // A key counts as held when the high bit of its byte is set.
        if (k != 0 && (keys[k] & 0x80)) states_.set(s);
      }
    }
  }

  JoyX = JoyY = JoyZ = 0;
  if (Joystick.Enabled) {
    platform::JoystickReading r = host_.ReadJoystick();
    if (r.present) {
      JoyX = MapAxis(r.x, r.min, r.max, Joystick.DeadZoneX, Joystick.RangeX);
      JoyY = MapAxis(r.y, r.min, r.max, Joystick.DeadZoneY, Joystick.RangeY);
      JoyZ = MapAxis(r.z, r.min, r.max, Joystick.DeadZoneZ, Joystick.RangeZ);
      if (Joystick.BindInputStates) {
        if (JoyX < 0) states_.set(static_cast<int>(TDXInputState::isLeft));
        if (JoyX > 0) states_.set(static_cast<int>(TDXInputState::isRight));
        if (JoyY < 0) states_.set(static_cast<int>(TDXInputState::isUp));
        if (JoyY > 0) states_.set(static_cast<int>(TDXInputState::isDown));
        // Bit b sets Button b+1, so bits 0..31 fill states 4..35, the last of the 36.
        for (int b = 0; b < 32; ++b) {
          if (r.buttons & (1u << b)) states_.set(ButtonState(b + 1));
        }
      }
    }
  }
}
