// SDL keys to the Windows virtual-key codes the game speaks (internal to the platform layer).
#pragma once

#include <SDL.h>

namespace platform {

// 0 when the key has no virtual-key code the game knows.
int VirtualKeyFromScancode(SDL_Scancode sc);

}  // namespace platform
