// The off-screen surface draws what a window would: each blit kind checked at known pixels.
#include "platform/surface.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/fonts.h"

namespace {

using platform::Image;
using platform::Rect;
using platform::RGB;

// Pixels are ARGB with alpha in the top byte, so OR-ing this in makes a colour fully opaque.
constexpr std::uint32_t kOpaque = 0xFF000000u;

// Masks off alpha so that checks compare only the colour, whatever alpha the surface keeps.
std::uint32_t Rgb(const Image& img, int x, int y) { return img.At(x, y) & 0xFFFFFF; }

// A 4 x 2 picture: left half red, right half the magenta key.
Image KeyedPicture() {
  Image img;
  img.width = 4;
  img.height = 2;
  // All eight pixels start red, then columns 2 and 3 are overwritten with the key.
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
  // Rect is left, top, right, bottom, so {0, 0, 4, 2} is the whole 4 x 2 picture; column x lands
  // at screen x 10 + x, putting red at 10–11 and the key at 12–13.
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
  // Column 3 holds the key, which stays magenta because the texture was made without transparency.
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
  // Green already holds 100, so full weight gives 100, 100 + 100 = 200, 100, which is 0x64C864.
  EXPECT_EQ(Rgb(out, 5, 5), 0x64C864u);  // full weight: 100 + 100 on green
  std::uint32_t half = Rgb(out, 25, 5);
  // At weight 128 about half of 100 is added: red near 50 and green near 100 + 50 = 150, with ±2
  // left for rounding.
  EXPECT_NEAR(static_cast<int>(half >> 16), 50, 2);
  EXPECT_NEAR(static_cast<int>((half >> 8) & 255), 150, 2);
}

TEST(Surface, AlphaBlendLaysTheFrameOverAsOpaqueAsAsked) {
  auto s = platform::CreateHeadlessSurface();
  s->Fill(RGB(200, 200, 200));
  Image black;
  black.width = black.height = 1;
  black.pixels = {kOpaque};
  // No key is needed here, so transparency is off and the key colour is 0.
  auto tex = s->CreateTexture(black, false, 0);
  s->DrawAlpha(*tex, Rect{0, 0, 1, 1}, Rect{0, 0, 10, 10}, 255);
  s->DrawAlpha(*tex, Rect{0, 0, 1, 1}, Rect{20, 0, 30, 10}, 128);
  Image out = s->ReadPixels();
  EXPECT_EQ(Rgb(out, 5, 5), 0u);
  // At weight 128, black over 200 leaves about 200 × (1 − 128/255) ≈ 100.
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
  // Upright, the bar spans roughly y 90–109 at x 100, so 92 and 107 are red; being 2 wide, it
  // leaves x 92 and 108 black.
  EXPECT_EQ(Rgb(out, 100, 92), 0xFF0000u);
  EXPECT_EQ(Rgb(out, 100, 107), 0xFF0000u);
  EXPECT_EQ(Rgb(out, 92, 100), 0u);
  EXPECT_EQ(Rgb(out, 108, 100), 0u);
  // Unturned it lies flat.
  s->Fill(0);
  s->DrawRotate(*tex, Rect{0, 0, 20, 2}, 100, 100, 20, 2, 0.5, 0.5, 0);
  out = s->ReadPixels();
  // Lying flat it spans roughly x 90–109, so x 92 is red and the point above the centre is not.
  EXPECT_EQ(Rgb(out, 92, 100), 0xFF0000u);
  EXPECT_EQ(Rgb(out, 100, 92), 0u);
}

TEST(Surface, TextIsDrawnInTheFontColourAndMeasured) {
  auto s = platform::CreateHeadlessSurface();
  s->Fill(0);
  s->SetFont({"Comic Sans MS", 20, true, RGB(255, 210, 0)});
  const int w = s->TextWidth("Клевария");
  // Loose bounds allow for differences in font rendering.
  EXPECT_GT(w, 60);
  EXPECT_LT(w, 250);
  s->TextOut(100, 100, "Клевария");
  Image out = s->ReadPixels();
  int yellow = 0;
  for (int y = 100; y < 140; ++y) {
    for (int x = 100; x < 100 + w; ++x) {
      // Glyph edges are smoothed, so only pixels of exactly the font colour are counted.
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
  // A 3-wide pen centred on x 100 covers x 99 to 101.
  EXPECT_EQ(Rgb(out, 99, 120), 0xFFD200u);   // the pen is centred on it
  EXPECT_EQ(Rgb(out, 150, 125), 0u);         // not filled
  EXPECT_EQ(Rgb(out, 199, 149), 0xFFD200u);  // bottom-right corner inside the rectangle
}

// SDL's own software renderer on an 800 x 600 surface: what the off-screen surface's own
// copies must match pixel for pixel.
class Reference {
 public:
  // Renders into an 800 x 600 ARGB8888 memory surface, matching the layout that ReadPixels
  // returns.
  Reference() {
    memory_ = SDL_CreateRGBSurfaceWithFormat(0, 800, 600, 32, SDL_PIXELFORMAT_ARGB8888);
    renderer_ = SDL_CreateSoftwareRenderer(memory_);
  }
  // The textures and renderer are released before the memory surface they draw into is freed.
  ~Reference() {
    for (SDL_Texture* t : textures_) SDL_DestroyTexture(t);
    SDL_DestroyRenderer(renderer_);
    SDL_FreeSurface(memory_);
  }
  void Fill(std::uint32_t rgb) {
    // Splits 0xRRGGBB into the renderer's separate channels.
    SDL_SetRenderDrawColor(renderer_, rgb >> 16, (rgb >> 8) & 255, rgb & 255, 255);
    SDL_RenderClear(renderer_);
  }
  // The picture as the surface keeps it: the key made transparent, everything else opaque.
  SDL_Texture* Keyed(const Image& img, std::uint32_t key_rgb) {
    std::vector<std::uint32_t> px(img.pixels);
    bool keyed = false;
    for (auto& p : px) {
      keyed = keyed || (p & 0xFFFFFF) == key_rgb;
      // A key pixel becomes key_rgb with a zero top byte, so it is fully transparent; every other
      // pixel is forced opaque.
      p = (p & 0xFFFFFF) == key_rgb ? key_rgb : p | kOpaque;
    }
    SDL_Texture* t = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                       SDL_TEXTUREACCESS_STATIC, img.width, img.height);
    SDL_UpdateTexture(t, nullptr, px.data(), img.width * 4);
    // Blending is switched on only when some pixel matched the key; otherwise the copy overwrites.
    SDL_SetTextureBlendMode(t, keyed ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    textures_.push_back(t);
    return t;
  }
  // Renders the text at 96 DPI with smoothed, alpha-carrying edges and blends it; the font is
  // opened and closed for each call.
  SDL_Texture* Text(const platform::FontStyle& style, const char* text) {
    TTF_Font* font =
        TTF_OpenFontDPI(platform::ResolveFontFile(style.name, style.bold).c_str(), style.size, 96, 96);
    SDL_Color c{static_cast<Uint8>(platform::RedOf(style.color)),
                static_cast<Uint8>(platform::GreenOf(style.color)),
                static_cast<Uint8>(platform::BlueOf(style.color)), 255};
    SDL_Surface* s = TTF_RenderUTF8_Blended(font, text, c);
    SDL_Texture* t = SDL_CreateTextureFromSurface(renderer_, s);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_FreeSurface(s);
    TTF_CloseFont(font);
    textures_.push_back(t);
    return t;
  }
  void Copy(SDL_Texture* t, SDL_Rect src, int x, int y) {
    // Unscaled: the destination has the same size as the source.
    SDL_Rect dst{x, y, src.w, src.h};
    SDL_RenderCopy(renderer_, t, &src, &dst);
  }
  // Blend mode and alpha modulation are restored afterwards, so later plain Copy calls on the same
  // texture are unaffected.
  void Weighted(SDL_Texture* t, SDL_Rect src, int x, int y, int alpha, SDL_BlendMode how) {
    SDL_BlendMode was;
    SDL_GetTextureBlendMode(t, &was);
    SDL_SetTextureBlendMode(t, how);
    SDL_SetTextureAlphaMod(t, static_cast<Uint8>(alpha));
    Copy(t, src, x, y);
    SDL_SetTextureAlphaMod(t, 255);
    SDL_SetTextureBlendMode(t, was);
  }
  Image Pixels() {
    Image img{800, 600, std::vector<std::uint32_t>(800 * 600)};
    // The pitch is 800 pixels × 4 bytes = 3200.
    SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, img.pixels.data(), 3200);
    return img;
  }

 private:
  SDL_Surface* memory_;
  SDL_Renderer* renderer_;
  std::vector<SDL_Texture*> textures_;
};

int PixelsThatDiffer(const Image& a, const Image& b) {
  int n = 0;
  // Whole ARGB values are compared, alpha included; the count runs over a's size.
  for (std::size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
  return n;
}

TEST(Surface, OwnCopiesGiveTheRenderersPixelsExactly) {
  auto s = platform::CreateHeadlessSurface();
  Reference ref;
  // A background, a sheet of keyed blobs in several colours, and text with soft edges, drawn
  // in many places, the screen's edges and corners included: copied, and the sheet also laid
  // over and added with weights.
  std::mt19937 rng(5);
  Image back{800, 600, {}};
  for (int i = 0; i < 800 * 600; ++i) back.pixels.push_back(kOpaque | (rng() & 0xFFFFFF));
  Image sheet{90, 40, {}};
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 90; ++x) {
      const int dx = x % 30 - 15, dy = y - 20;
      // Each 30 x 40 cell holds a disc of radius √200 ≈ 14 centred at (15, 20) in random colours,
      // surrounded by the key; for example (45, 20) has dx 0 and dy 0, so it lies inside.
      sheet.pixels.push_back(dx * dx + dy * dy < 200 ? kOpaque | (rng() & 0xFFFFFF)
                                                     : kOpaque | 0xFF00FF);
    }
  }
  const platform::FontStyle font{"Arial", 14, true, RGB(255, 210, 0)};
  const char* text = "Очки 01234 — Клевария";
  auto back_tex = s->CreateTexture(back, true, RGB(255, 0, 255));
  auto sheet_tex = s->CreateTexture(sheet, true, RGB(255, 0, 255));
  SDL_Texture* ref_back = ref.Keyed(back, 0xFF00FF);
  SDL_Texture* ref_sheet = ref.Keyed(sheet, 0xFF00FF);
  SDL_Texture* ref_text = ref.Text(font, text);
  int text_w = 0, text_h = 0;
  // The reference text's size sets the source rectangle for every later copy of the text.
  SDL_QueryTexture(ref_text, nullptr, nullptr, &text_w, &text_h);

  s->Fill(RGB(10, 20, 30));
  // 0x0A141E is RGB(10, 20, 30).
  ref.Fill(0x0A141E);
  s->Draw(*back_tex, Rect{0, 0, 800, 600}, 0, 0);
  ref.Copy(ref_back, SDL_Rect{0, 0, 800, 600}, 0, 0);
  s->SetFont(font);
  // Places include negatives, the last row and column, and (900, 900) entirely off-screen, so that
  // clipping is compared as well.
  const int places[][2] = {{0, 0},    {100, 50},  {-20, -10}, {780, 590}, {-29, 300},
                           {799, 10}, {400, 599}, {300, -39}, {-100, 0},  {900, 900}};
  for (const auto& p : places) {
    for (int frame = 0; frame < 3; ++frame) {
      const int x = p[0] + 31 * frame, y = p[1] + 7 * frame;
      // The surface's Rect gives right and bottom edges, while SDL_Rect gives width and height, so
      // both name the same 30 x 40 cell.
      s->Draw(*sheet_tex, Rect{30 * frame, 0, 30 * frame + 30, 40}, x, y);
      ref.Copy(ref_sheet, SDL_Rect{30 * frame, 0, 30, 40}, x, y);
    }
    s->TextOut(p[0] + 5, p[1] + 20, text);
    ref.Copy(ref_text, SDL_Rect{0, 0, text_w, text_h}, p[0] + 5, p[1] + 20);
    // The standings panel's shade and light: laid over, then added, as weighted as asked.
    for (int alpha : {1, 150, 200, 255}) {
      // The x shift grows with the weight; for example, weight 200 moves the pair 50 pixels right.
      const int x = p[0] + alpha / 4, y = p[1] + 3;
      s->DrawAlpha(*sheet_tex, Rect{0, 0, 90, 40}, Rect{x, y, x + 90, y + 40}, alpha);
      ref.Weighted(ref_sheet, SDL_Rect{0, 0, 90, 40}, x, y, alpha, SDL_BLENDMODE_BLEND);
      // The additive copy sits 9 pixels right of the blended one, so the two overlap.
      s->DrawAdd(*sheet_tex, Rect{0, 0, 90, 40}, Rect{x + 9, y, x + 99, y + 40}, alpha);
      ref.Weighted(ref_sheet, SDL_Rect{0, 0, 90, 40}, x + 9, y, alpha, SDL_BLENDMODE_ADD);
    }
  }
  EXPECT_EQ(PixelsThatDiffer(s->ReadPixels(), ref.Pixels()), 0);

  // On a fresh surface, never filled, even the alpha the blends leave behind is the same.
  auto fresh = platform::CreateHeadlessSurface();
  Reference fresh_ref;
  SDL_Texture* fresh_text = fresh_ref.Text(font, text);
  fresh->SetFont(font);
  // The text goes onto a surface that was never filled, so the blends start from its initial
  // contents.
  fresh->TextOut(40, 40, text);
  fresh_ref.Copy(fresh_text, SDL_Rect{0, 0, text_w, text_h}, 40, 40);
  auto fresh_sheet = fresh->CreateTexture(sheet, true, RGB(255, 0, 255));
  SDL_Texture* fresh_ref_sheet = fresh_ref.Keyed(sheet, 0xFF00FF);
  fresh->DrawAlpha(*fresh_sheet, Rect{0, 0, 90, 40}, Rect{45, 45, 135, 85}, 150);
  fresh_ref.Weighted(fresh_ref_sheet, SDL_Rect{0, 0, 90, 40}, 45, 45, 150, SDL_BLENDMODE_BLEND);
  fresh->DrawAdd(*fresh_sheet, Rect{0, 0, 90, 40}, Rect{60, 50, 150, 90}, 200);
  fresh_ref.Weighted(fresh_ref_sheet, SDL_Rect{0, 0, 90, 40}, 60, 50, 200, SDL_BLENDMODE_ADD);
  EXPECT_EQ(PixelsThatDiffer(fresh->ReadPixels(), fresh_ref.Pixels()), 0);

  // A fill is left out only when an opaque copy hides all of it.
  s->Fill(RGB(10, 20, 30));
  // Shifted one pixel right, the copy leaves column 0 uncovered, so the fill must still show at
  // (0, 0).
  s->Draw(*back_tex, Rect{0, 0, 800, 600}, 1, 0);
  EXPECT_EQ(Rgb(s->ReadPixels(), 0, 0), 0x0A141Eu);
}

}  // namespace
