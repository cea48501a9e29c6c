/*
 * Maps a physical key position, read as an SDL scancode, to the Windows virtual-key code the game
 * uses. SDL keeps letters, digits, F-keys and keypad digits in runs, so each run is converted by
 * offset. The rest are listed one by one, and any unlisted key gives 0.
 */
#include "platform/keymap.h"

#include "platform/keys.h"

namespace platform {

int VirtualKeyFromScancode(SDL_Scancode sc) {
  // Scancodes, not keycodes: a Russian layout must still give A..Z for the letter keys.
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return vk::kA + (sc - SDL_SCANCODE_A);
  // Virtual-key codes for the digit row are the ASCII digits. SDL lists 1..9 and then 0, so 0 is
  // matched on its own.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
  if (sc == SDL_SCANCODE_0) return '0';
  // F1 is 112, so F12 lands on 123.
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return vk::kF1 + (sc - SDL_SCANCODE_F1);
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) {
    // Keypad digits follow Numpad0: KP_5 gives 96 + 1 + 4 = 101. KP_0 comes after KP_9 in SDL's
    // order, hence its separate case.
    return vk::kNumpad0 + 1 + (sc - SDL_SCANCODE_KP_1);
  }
  switch (sc) {
    case SDL_SCANCODE_KP_0:
      return vk::kNumpad0;
    case SDL_SCANCODE_KP_PERIOD:
      return vk::kDecimal;
    case SDL_SCANCODE_KP_PLUS:
      return vk::kAdd;
    case SDL_SCANCODE_KP_MINUS:
      return vk::kSubtract;
    case SDL_SCANCODE_KP_MULTIPLY:
      return vk::kMultiply;
    case SDL_SCANCODE_KP_DIVIDE:
      return vk::kDivide;
    case SDL_SCANCODE_KP_ENTER:
    // Both Enter keys give one code, as left and right Shift, Ctrl and Alt do below.
    case SDL_SCANCODE_RETURN:
      return vk::kReturn;
    case SDL_SCANCODE_ESCAPE:
      return vk::kEscape;
    case SDL_SCANCODE_SPACE:
      return vk::kSpace;
    case SDL_SCANCODE_BACKSPACE:
      return vk::kBack;
    case SDL_SCANCODE_TAB:
      return vk::kTab;
    case SDL_SCANCODE_LEFT:
      return vk::kLeft;
    case SDL_SCANCODE_UP:
      return vk::kUp;
    case SDL_SCANCODE_RIGHT:
      return vk::kRight;
    case SDL_SCANCODE_DOWN:
      return vk::kDown;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
      return vk::kShift;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
      return vk::kControl;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
      return vk::kMenu;
    case SDL_SCANCODE_CAPSLOCK:
      return vk::kCapital;
    case SDL_SCANCODE_PAUSE:
      return vk::kPause;
    case SDL_SCANCODE_PAGEUP:
      return vk::kPrior;
    case SDL_SCANCODE_PAGEDOWN:
      return vk::kNext;
    case SDL_SCANCODE_HOME:
      return vk::kHome;
    case SDL_SCANCODE_END:
      return vk::kEnd;
    case SDL_SCANCODE_INSERT:
      return vk::kInsert;
    case SDL_SCANCODE_DELETE:
      return vk::kDelete;
    case SDL_SCANCODE_PERIOD:
      return vk::kOemPeriod;
    case SDL_SCANCODE_COMMA:
      return vk::kOemComma;
    case SDL_SCANCODE_MINUS:
      return vk::kOemMinus;
    default:
      return 0;
  }
}

}  // namespace platform
