// A picture kept as runs of its rows, for the off-screen surface's own copies: fully transparent
// pixels are skipped, opaque runs are copied whole, and the partly transparent pixels between
// them (the soft edges of text) are blended. A copy gives exactly the pixels SDL's software
// renderer gives for a blended texture of the same picture, at little more than the cost of
// copying the opaque pixels; so do the weighted blends, at the cost of the pixels they touch.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace platform {

// Pixels to copy onto: 0xAARRGGBB, `pitch` pixels from one row to the next.
struct PixelTarget {
  std::uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
};

class RunImage {
 public:
  // `image` holds 0xAARRGGBB pixels: alpha 0 is transparent, 255 opaque.
  explicit RunImage(Image image);

  int Width() const { return image_.width; }
  int Height() const { return image_.height; }
  const Image& Pixels() const { return image_; }
  // No pixel lets anything below show through.
  bool Opaque() const { return opaque_; }

  // Copies the part `src` of the picture to (x, y) of `dst`, clipped to `dst`. `src` must lie
  // inside the picture.
  void CopyTo(const PixelTarget& dst, const Rect& src, int x, int y) const;

  enum class Weighted { kOver, kAdd };
  // As CopyTo, each pixel's alpha weighted by `alpha` (1 .. 255): laid over what is below
  // (kOver), or its colours so weighted added to it (kAdd).
  void BlendTo(const PixelTarget& dst, const Rect& src, int x, int y, int alpha,
               Weighted how) const;

 private:
  // Calls `each(from, to, count, opaque)` for the pixels of every run that lands on `dst`.
  template <class Each>
  void ForRuns(const PixelTarget& dst, const Rect& src, int x, int y, Each each) const;

  struct Run {
    int x = 0;
    int length = 0;
    bool opaque = true;
  };

  Image image_;
  bool opaque_ = true;
  std::vector<Run> runs_;
  // runs_[row_start_[y]] .. runs_[row_start_[y + 1]] are the runs of row y, left to right.
  std::vector<std::uint32_t> row_start_;
};

}  // namespace platform
