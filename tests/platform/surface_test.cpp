// The off-screen surface draws what a window would: each blit kind checked at known pixels.
#include "platform/surface.h"

#include <gtest/gtest.h>

namespace {

using platform::Image;
using platform::Rect;
using platform::RGB;

constexpr std::uint32_t kOpaque = 0xFF000000u;

std::uint32_t Rgb(const Image& img, int x, int y) { return img.At(x, y) & 0xFFFFFF; }

// A 4 x 2 picture: left half red, right half the magenta key.
Image KeyedPicture() {
  Image img;
  img.width = 4;
  img.height = 2;
  img.pixels.assign(8, kOpaque | 0xFF0000);
  for (int y = 0; y < 2; ++y) {
    img.At(2, y) = kOpaque | 0xFF00FF;
    img.At(3, y) = kOpaque | 0xFF00FF;
  }
  return img;
}

TEST(Surface, ColourKeyLeavesTheBackground) {
  auto s = platform::CreateHeadlessSurface();
  s->Fill(RGB(0, 0, 255));
  auto tex = s->CreateTexture(KeyedPicture(), true, RGB(255, 0, 255));
  ASSERT_TRUE(tex);
  s->Draw(*tex, Rect{0, 0, 4, 2}, 10, 20);
  Image out = s->ReadPixels();
  EXPECT_EQ(Rgb(out, 10, 20), 0xFF0000u);  // red drawn
  EXPECT_EQ(Rgb(out, 11, 21), 0xFF0000u);
  EXPECT_EQ(Rgb(out, 12, 20), 0x0000FFu);  // key left out: background shows
  EXPECT_EQ(Rgb(out, 13, 21), 0x0000FFu);
  EXPECT_EQ(Rgb(out, 9, 20), 0x0000FFu);  // nothing outside
}

TEST(Surface, WithoutTransparencyTheKeyColourIsDrawn) {
  auto s = platform::CreateHeadlessSurface();
  s->Fill(0);
  auto tex = s->CreateTexture(KeyedPicture(), false, RGB(255, 0, 255));
  s->Draw(*tex, Rect{0, 0, 4, 2}, 0, 0);
  EXPECT_EQ(Rgb(s->ReadPixels(), 3, 0), 0xFF00FFu);
}

TEST(Surface, StretchScalesTheFrame) {
  auto s = platform::CreateHeadlessSurface();
  s->Fill(0);
  auto tex = s->CreateTexture(KeyedPicture(), true, RGB(255, 0, 255));
  // Only the red half, stretched to 20 x 10.
  s->StretchDraw(*tex, Rect{0, 0, 2, 2}, Rect{100, 100, 120, 110});
  Image out = s->ReadPixels();
  EXPECT_EQ(Rgb(out, 100, 100), 0xFF0000u);
  EXPECT_EQ(Rgb(out, 119, 109), 0xFF0000u);
  EXPECT_EQ(Rgb(out, 120, 109), 0u);
  EXPECT_EQ(Rgb(out, 119, 110), 0u);
}

TEST(Surface, AdditiveBlendAddsWeightedColours) {
  auto s = platform::CreateHeadlessSurface();
  s->Fill(RGB(0, 100, 0));
  Image grey;
  grey.width = grey.height = 1;
  grey.pixels = {kOpaque | 0x646464};  // 100, 100, 100
  auto tex = s->CreateTexture(grey, true, RGB(255, 0, 255));
  s->DrawAdd(*tex, Rect{0, 0, 1, 1}, Rect{0, 0, 10, 10}, 255);
  s->DrawAdd(*tex, Rect{0, 0, 1, 1}, Rect{20, 0, 30, 10}, 128);
  Image out = s->ReadPixels();
  EXPECT_EQ(Rgb(out, 5, 5), 0x64C864u);  // full weight: 100 + 100 on green
  std::uint32_t half = Rgb(out, 25, 5);
  EXPECT_NEAR(static_cast<int>(half >> 16), 50, 2);
  EXPECT_NEAR(static_cast<int>((half >> 8) & 255), 150, 2);
}

TEST(Surface, AlphaBlendLaysTheFrameOverAsOpaqueAsAsked) {
  auto s = platform::CreateHeadlessSurface();
  s->Fill(RGB(200, 200, 200));
  Image black;
  black.width = black.height = 1;
  black.pixels = {kOpaque};
  auto tex = s->CreateTexture(black, false, 0);
  s->DrawAlpha(*tex, Rect{0, 0, 1, 1}, Rect{0, 0, 10, 10}, 255);
  s->DrawAlpha(*tex, Rect{0, 0, 1, 1}, Rect{20, 0, 30, 10}, 128);
  Image out = s->ReadPixels();
  EXPECT_EQ(Rgb(out, 5, 5), 0u);
  EXPECT_NEAR(static_cast<int>(Rgb(out, 25, 5) >> 16), 100, 2);  // darkened by half
  EXPECT_EQ(Rgb(out, 35, 5), 0xC8C8C8u);                         // untouched beside it
}

TEST(Surface, RotationTurnsAboutTheCentreClockwise) {
  auto s = platform::CreateHeadlessSurface();
  s->Fill(0);
  // A 20 x 2 horizontal bar, red.
  Image bar;
  bar.width = 20;
  bar.height = 2;
  bar.pixels.assign(40, kOpaque | 0xFF0000);
  auto tex = s->CreateTexture(bar, true, RGB(255, 0, 255));
  // A quarter turn (64) about its centre placed at (100, 100): the bar stands upright.
  s->DrawRotate(*tex, Rect{0, 0, 20, 2}, 100, 100, 20, 2, 0.5, 0.5, 64);
  Image out = s->ReadPixels();
  EXPECT_EQ(Rgb(out, 100, 92), 0xFF0000u);
  EXPECT_EQ(Rgb(out, 100, 107), 0xFF0000u);
  EXPECT_EQ(Rgb(out, 92, 100), 0u);
  EXPECT_EQ(Rgb(out, 108, 100), 0u);
  // Unturned it lies flat.
  s->Fill(0);
  s->DrawRotate(*tex, Rect{0, 0, 20, 2}, 100, 100, 20, 2, 0.5, 0.5, 0);
  out = s->ReadPixels();
  EXPECT_EQ(Rgb(out, 92, 100), 0xFF0000u);
  EXPECT_EQ(Rgb(out, 100, 92), 0u);
}

TEST(Surface, TextIsDrawnInTheFontColourAndMeasured) {
  auto s = platform::CreateHeadlessSurface();
  s->Fill(0);
  s->SetFont({"Comic Sans MS", 20, true, RGB(255, 210, 0)});
  const int w = s->TextWidth("Клевария");
  EXPECT_GT(w, 60);
  EXPECT_LT(w, 250);
  s->TextOut(100, 100, "Клевария");
  Image out = s->ReadPixels();
  int yellow = 0;
  for (int y = 100; y < 140; ++y) {
    for (int x = 100; x < 100 + w; ++x) {
      if (Rgb(out, x, y) == 0xFFD200u) ++yellow;
    }
  }
  EXPECT_GT(yellow, 50);
  // Nothing left of the text's corner.
  for (int y = 100; y < 140; ++y) EXPECT_EQ(Rgb(out, 99, y), 0u);
}

TEST(Surface, RectangleOutlineWithAWidePen) {
  auto s = platform::CreateHeadlessSurface();
  s->Fill(0);
  s->SetPen(RGB(255, 210, 0), 3);
  s->Rectangle(100, 100, 200, 150);
  Image out = s->ReadPixels();
  EXPECT_EQ(Rgb(out, 100, 120), 0xFFD200u);  // on the left edge
  EXPECT_EQ(Rgb(out, 99, 120), 0xFFD200u);   // the pen is centred on it
  EXPECT_EQ(Rgb(out, 150, 125), 0u);         // not filled
  EXPECT_EQ(Rgb(out, 199, 149), 0xFFD200u);  // bottom-right corner inside the rectangle
}

}  // namespace
