// The SDL implementation of the drawing surface (internal to the platform layer).
#pragma once

#include <SDL.h>

#include <memory>

#include "platform/surface.h"

namespace platform {

// Draws into an 800 x 600 target; in a window, Flip scales it to the window keeping its aspect.
std::unique_ptr<DrawSurface> CreateWindowSurface(SDL_Window* window);

// The next Flip draws and presents even if the frame equals the one shown.
void ForceRedraw(DrawSurface& surface);

// Where the 800 x 600 picture lies inside a window of the given size (letterboxed).
SDL_Rect LetterboxRect(int window_w, int window_h);

}  // namespace platform
