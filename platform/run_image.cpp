#include "platform/run_image.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// SDL's software blend of one pixel (alpha 1 .. 255) over another, an opaque one copied: each
// colour channel weighted by alpha and the one below by 255 - alpha, each product cut to 8 bits
// on its own; the alpha channel blends as if the source's were 255.
std::uint32_t Blend(std::uint32_t s, std::uint32_t d) {
  const std::uint32_t a = s >> 24;
  if (a == 255) return s;
  const std::uint32_t rest = 255 - a;
  auto channel = [&](int shift, std::uint32_t sv) {
    const std::uint32_t dv = (d >> shift) & 255;
    return (((sv * a) >> 8) + ((dv * rest) >> 8)) << shift;
  };
  return channel(24, 255) | channel(16, (s >> 16) & 255) | channel(8, (s >> 8) & 255) |
         channel(0, s & 255);
}

// SDL's software blend of a texture with an alpha modulation `m`: the source's alpha weighted
// by it, its colours multiplied by that alpha unless it is whole, then laid over what is below
// or added to it, every product divided by 255 and cut.
std::uint32_t Weigh(std::uint32_t s, std::uint32_t d, std::uint32_t m, bool add) {
  const std::uint32_t a = ((s >> 24) * m) / 255;
  std::uint32_t out = add ? d & 0xFF000000u : (a + ((255 - a) * (d >> 24)) / 255) << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    std::uint32_t sc = (s >> shift) & 255;
    if (a < 255) sc = sc * a / 255;
    const std::uint32_t dc = (d >> shift) & 255;
    out |= (add ? std::min<std::uint32_t>(sc + dc, 255) : sc + ((255 - a) * dc) / 255) << shift;
  }
  return out;
}

// The same for a run of opaque pixels, whose alpha all weighs `m`, two pixels at once on eight
// 16-bit lanes (a pixel's four channels on four lanes). For x up to 255 * 255, x / 255 is
// exactly (x + 1 + ((x + 1) >> 8)) >> 8; the alpha lane laid over is the weighted 255 of an
// opaque source.
using Lanes = std::uint16_t __attribute__((vector_size(16)));
using LaneBytes = std::uint8_t __attribute__((vector_size(8)));

constexpr Lanes kAlphaLanes = {0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF};

Lanes Div255(Lanes v) {
  v += 1;
  return (v + (v >> 8)) >> 8;
}

// Sets each pair of destination pixels to `lanes(source, destination)`, and a last odd one to
// `one(source, destination)`.
template <class PairOp, class OneOp>
void InPairs(const std::uint32_t* from, std::uint32_t* to, int n, PairOp lanes, OneOp one) {
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    LaneBytes sb, db;
    std::memcpy(&sb, from + i, sizeof sb);
    std::memcpy(&db, to + i, sizeof db);
    const LaneBytes ob = __builtin_convertvector(
        lanes(__builtin_convertvector(sb, Lanes), __builtin_convertvector(db, Lanes)), LaneBytes);
    std::memcpy(to + i, &ob, sizeof ob);
  }
  for (; i < n; ++i) to[i] = one(from[i], to[i]);
}

void WeighOpaque(const std::uint32_t* from, std::uint32_t* to, int n, std::uint16_t m, bool add) {
  const Lanes weight = Lanes{} + m;
  const Lanes rest = Lanes{} + static_cast<std::uint16_t>(255 - m);
  InPairs(
      from, to, n,
      [&](Lanes s, Lanes d) {
        if (!add) return Div255(s * weight) + Div255(d * rest);
        Lanes out = Div255(s * weight) + d;
        const Lanes over = reinterpret_cast<Lanes>(out > 255);
        out = (out & ~over) | (over & 255);
        return (out & ~kAlphaLanes) | (d & kAlphaLanes);
      },
      [&](std::uint32_t s, std::uint32_t d) { return Weigh(s, d, m, add); });
}

// Blend for a run of pixels that are not all opaque, two at a time: each pixel's alpha spread
// over its four lanes, the alpha lane's source taken as 255, and an opaque pixel copied.
void BlendPartial(const std::uint32_t* from, std::uint32_t* to, int n) {
  InPairs(
      from, to, n,
      [](Lanes s, Lanes d) {
        const Lanes a = __builtin_shufflevector(s, s, 3, 3, 3, 3, 7, 7, 7, 7);
        const Lanes source = (s & ~kAlphaLanes) | (kAlphaLanes & 255);
        const Lanes whole = reinterpret_cast<Lanes>(a == 255);
        const Lanes blended = ((source * a) >> 8) + ((d * (255 - a)) >> 8);
        return (blended & ~whole) | (s & whole);
      },
      Blend);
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
      // A run reaches to the next transparent pixel; it is opaque if all of it is.
      const int start = x;
      bool full = true;
      for (; x < w && (row[x] >> 24) != 0; ++x) full = full && (row[x] >> 24) == 255;
      if (!full) opaque_ = false;
      runs_.push_back({start, x - start, full});
    }
  }
  row_start_.push_back(static_cast<std::uint32_t>(runs_.size()));
}

template <class Each>
void RunImage::ForRuns(const PixelTarget& dst, const Rect& src, int x, int y, Each each) const {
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
      if (run.x >= right) break;
      const int a = std::max(run.x, left);
      const int b = std::min(run.x + run.length, right);
      if (a < b) each(from + a, to + a + dx, b - a, run.opaque);
    }
  }
}

void RunImage::CopyTo(const PixelTarget& dst, const Rect& src, int x, int y) const {
  ForRuns(dst, src, x, y, [](const std::uint32_t* from, std::uint32_t* to, int n, bool opaque) {
    if (opaque) {
      std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(std::uint32_t));
    } else {
      BlendPartial(from, to, n);
    }
  });
}

void RunImage::BlendTo(const PixelTarget& dst, const Rect& src, int x, int y, int alpha,
                       Weighted how) const {
  if (how == Weighted::kOver && alpha >= 255) {
    CopyTo(dst, src, x, y);  // no modulation: the plain blend
    return;
  }
  const auto m = static_cast<std::uint16_t>(std::clamp(alpha, 0, 255));
  const bool add = how == Weighted::kAdd;
  ForRuns(dst, src, x, y,
          [m, add](const std::uint32_t* from, std::uint32_t* to, int n, bool opaque) {
            if (opaque) {
              WeighOpaque(from, to, n, m, add);
            } else {
              for (int i = 0; i < n; ++i) to[i] = Weigh(from[i], to[i], m, add);
            }
          });
}

}  // namespace platform
