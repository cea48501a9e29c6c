#include "platform/run_image.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// SDL's software blend of one partly transparent pixel (alpha 1 .. 254) over another: each
// colour channel weighted by alpha and the one below by 255 - alpha, each product cut to 8 bits
// on its own; the alpha channel blends as if the source's were 255.
std::uint32_t Blend(std::uint32_t s, std::uint32_t d) {
  const std::uint32_t a = s >> 24;
  const std::uint32_t rest = 255 - a;
  auto channel = [&](int shift, std::uint32_t sv) {
    const std::uint32_t dv = (d >> shift) & 255;
    return (((sv * a) >> 8) + ((dv * rest) >> 8)) << shift;
  };
  return channel(24, 255) | channel(16, (s >> 16) & 255) | channel(8, (s >> 8) & 255) |
         channel(0, s & 255);
}

}  // namespace

RunImage::RunImage(Image image) : image_(std::move(image)) {
  const int w = image_.width, h = image_.height;
  row_start_.reserve(static_cast<std::size_t>(h > 0 ? h : 0) + 1);
  for (int y = 0; y < h; ++y) {
    row_start_.push_back(static_cast<std::uint32_t>(runs_.size()));
    const std::uint32_t* row = &image_.pixels[static_cast<std::size_t>(y) * w];
    int x = 0;
    while (x < w) {
      const std::uint32_t a = row[x] >> 24;
      if (a == 0) {
        opaque_ = false;
        ++x;
        continue;
      }
      const bool full = a == 255;
      if (!full) opaque_ = false;
      const int start = x;
      while (x < w && ((row[x] >> 24) == 255) == full && (row[x] >> 24) != 0) ++x;
      runs_.push_back({start, x - start, full});
    }
  }
  row_start_.push_back(static_cast<std::uint32_t>(runs_.size()));
}

void RunImage::CopyTo(const PixelTarget& dst, const Rect& src, int x, int y) const {
  // The rows and columns of `src` that land on the target.
  const int top = std::max(src.top, src.top - y);
  const int bottom = std::min(src.bottom, src.top + dst.height - y);
  const int left = std::max(src.left, src.left - x);
  const int right = std::min(src.right, src.left + dst.width - x);
  if (top >= bottom || left >= right) return;
  const int dx = x - src.left, dy = y - src.top;
  for (int sy = top; sy < bottom; ++sy) {
    const std::uint32_t* from = &image_.pixels[static_cast<std::size_t>(sy) * image_.width];
    std::uint32_t* to = dst.pixels + static_cast<std::ptrdiff_t>(sy + dy) * dst.pitch;
    for (std::uint32_t i = row_start_[sy]; i < row_start_[sy + 1]; ++i) {
      const Run& run = runs_[i];
      const int a = std::max(run.x, left);
      const int b = std::min(run.x + run.length, right);
      if (a >= b) {
        if (run.x >= right) break;
        continue;
      }
      if (run.opaque) {
        std::memcpy(to + a + dx, from + a, static_cast<std::size_t>(b - a) * sizeof(std::uint32_t));
      } else {
        for (int px = a; px < b; ++px) to[px + dx] = Blend(from[px], to[px + dx]);
      }
    }
  }
}

}  // namespace platform
