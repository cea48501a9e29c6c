// The drawing surface: an 800 x 600 back surface with colour-keyed blits, a text canvas and flip.
// One implementation over SDL's renderer: accelerated in a window, software off-screen in
// headless runs, so tests see exactly the pixels a player sees.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

class Texture {
 public:
  virtual ~Texture() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
};

struct FontStyle {
  std::string name = "Comic Sans MS";  // "Comic Sans MS", "Arial" or "Courier New"
  int size = 11;                       // points, at 96 dots per inch as the game was drawn
  bool bold = false;
  TColor color = 0;
};

class DrawSurface {
 public:
  static constexpr int kWidth = 800;
  static constexpr int kHeight = 600;

  virtual ~DrawSurface() = default;

  // False while the surface cannot be drawn (not initialised, lost); the frame is skipped then.
  virtual bool CanDraw() const = 0;
  virtual void Fill(TColor color) = 0;

  // A display copy of `image`, which it may take over. With `transparent`, every pixel equal
  // (in RGB) to `key` is left out of every blit of the texture.
  virtual std::unique_ptr<Texture> CreateTexture(Image image, bool transparent, TColor key) = 0;

  // Blits; `src` is the frame inside the texture. None of them draws anything for an empty src.
  virtual void Draw(const Texture& tex, const Rect& src, int x, int y) = 0;
  virtual void StretchDraw(const Texture& tex, const Rect& src, const Rect& dst) = 0;
  // Adds the frame's colours, weighted by alpha 0..255, onto the surface.
  virtual void DrawAdd(const Texture& tex, const Rect& src, const Rect& dst, int alpha) = 0;
  // Lays the frame over the surface, as opaque as alpha 0..255 says.
  virtual void DrawAlpha(const Texture& tex, const Rect& src, const Rect& dst, int alpha) = 0;
  // Draws the frame scaled to w x h so that its point (cx * w, cy * h) lands on (x, y), turned
  // clockwise on screen by `angle` 256ths of a full turn about that point.
  virtual void DrawRotate(const Texture& tex, const Rect& src, int x, int y, int w, int h,
                          double cx, double cy, int angle) = 0;

  // Canvas. Text is UTF-8, drawn with a clear brush; rendered glyph runs are cached.
  virtual void SetFont(const FontStyle& font) = 0;
  virtual const FontStyle& Font() const = 0;
  virtual int TextWidth(std::string_view text) = 0;
  virtual void TextOut(int x, int y, std::string_view text) = 0;
  virtual void SetPen(TColor color, int width) = 0;
  // Outline only, like a clear-brush rectangle: right and bottom exclusive.
  virtual void Rectangle(int left, int top, int right, int bottom) = 0;

  // Presents the back surface (a window shows it; off-screen it only counts).
  virtual void Flip() = 0;
  virtual int FlipCount() const = 0;

  // The back surface as it is now, and as a PNG file.
  virtual Image ReadPixels() = 0;
  virtual bool SavePng(const std::string& path) = 0;
};

// An off-screen surface using SDL's software renderer; needs no display.
std::unique_ptr<DrawSurface> CreateHeadlessSurface();

}  // namespace platform
