// The SDL implementation of the drawing surface (internal to the platform layer).
#pragma once

#include <SDL.h>

#include <memory>

#include "platform/surface.h"

namespace platform {

// Draws at a logical 800 x 600 size; in a full screen SDL scales it keeping its aspect.
std::unique_ptr<DrawSurface> CreateWindowSurface(SDL_Window* window);

// The next Flip draws and presents even if the frame equals the one shown.
void ForceRedraw(DrawSurface& surface);

}  // namespace platform
