// Plain value types shared by the platform layer and the game: rectangles, colours, pixel images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A rectangle as the game's rules state them: right and bottom are exclusive.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// Strict overlap: rectangles that only share an edge do not overlap.
inline bool Overlaps(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The game's colour value: red + 256 * green + 65536 * blue.
using TColor = std::uint32_t;
constexpr TColor RGB(int r, int g, int b) {
  return static_cast<TColor>(r & 255) | (static_cast<TColor>(g & 255) << 8) |
         (static_cast<TColor>(b & 255) << 16);
}
constexpr int RedOf(TColor c) { return c & 255; }
constexpr int GreenOf(TColor c) { return (c >> 8) & 255; }
constexpr int BlueOf(TColor c) { return (c >> 16) & 255; }

// An image in memory, 32-bit 0xAARRGGBB pixels, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  bool Empty() const { return width <= 0 || height <= 0; }
  std::uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  std::uint32_t& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Key states handed to the input component: bit 7 set means the virtual key is down.
enum ShiftFlags : unsigned { kShift = 1, kAlt = 2, kCtrl = 4 };

}  // namespace platform
