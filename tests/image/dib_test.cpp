// Bitmap decoding: every header form, bit count and row order, both run-length codings, and the
// errors of malformed bitmaps.
#include <gtest/gtest.h>

#include "engine/dxg_picture.h"
#include "tests/image/dxg_bytes_builder.h"

namespace {

constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kBlack = 0,
                        kWhite = 0xFFFFFF;

// Palette entry in file order: blue, green, red, reserved.
Bytes& Quad(Bytes& b, std::uint32_t rgb) {
  return b.U8(rgb & 255).U8((rgb >> 8) & 255).U8(rgb >> 16).U8(0);
}

Bytes FourColours() {
  Bytes b;
  for (auto c : {kBlack, kRed, kGreen, kBlue}) Quad(b, c);
  return b;
}

struct DibCase {
  const char* name;
  Bytes dib;
  int width, height;
  std::vector<std::uint32_t> rgb;  // rows top to bottom
};

std::vector<DibCase> Cases() {
  std::vector<DibCase> cases;
  {  // core header, 24 bits, bottom-up rows padded to 4 bytes
    Bytes b;
    b.U32(12).U16(2).U16(2).U16(1).U16(24);
    b.Raw({0xFF, 0, 0, 0, 0xFF, 0, 0, 0});
    b.Raw({0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0});
    cases.push_back({"core24", b, 2, 2, {kRed, kWhite, kBlue, kGreen}});
  }
  {  // core header, 1 bit, 3-byte palette entries
    Bytes b;
    b.U32(12).U16(3).U16(1).U16(1).U16(1);
    b.Raw({0, 0, 0, 0xFF, 0xFF, 0xFF});
    b.Raw({0xA0, 0, 0, 0});
    cases.push_back({"core1", b, 3, 1, {kWhite, kBlack, kWhite}});
  }
  {  // info header, 4 bits, three colours used
    Bytes b = InfoHeader(3, 1, 4, 0, 0, 3);
    for (auto c : {kRed, kGreen, kBlue}) Quad(b, c);
    b.Raw({0x21, 0x00, 0, 0});
    cases.push_back({"info4", b, 3, 1, {kBlue, kGreen, kRed}});
  }
  {  // 8 bits, top-down rows
    Bytes b = InfoHeader(1, -2, 8, 0, 0, 2);
    Quad(b, kBlack);
    Quad(b, 0x0A141E);
    b.Raw({1, 0, 0, 0, 0, 0, 0, 0});
    cases.push_back({"top_down8", b, 1, 2, {0x0A141E, kBlack}});
  }
  {  // 16 bits without masks: 5-5-5
    Bytes b = InfoHeader(2, 1, 16);
    b.U16(0x7C00).U16(0x001F);
    cases.push_back({"rgb555", b, 2, 1, {kRed, kBlue}});
  }
  {  // 16 bits with 5-6-5 bit fields
    Bytes b = InfoHeader(2, 1, 16, 3);
    b.U32(0xF800).U32(0x07E0).U32(0x001F);
    b.U16(0x07E0).U16(0xF800);
    cases.push_back({"rgb565", b, 2, 1, {kGreen, kRed}});
  }
  {  // 32 bits without masks: blue, green, red, unused
    Bytes b = InfoHeader(1, 1, 32);
    b.Raw({0x30, 0x20, 0x10, 0x99});
    cases.push_back({"rgb32", b, 1, 1, {0x102030}});
  }
  {  // 32 bits with unusual bit fields: red in the low byte
    Bytes b = InfoHeader(1, 1, 32, 3);
    b.U32(0x000000FF).U32(0x0000FF00).U32(0x00FF0000);
    b.Raw({0x11, 0x22, 0x33, 0});
    cases.push_back({"fields32", b, 1, 1, {0x112233}});
  }
  {  // RLE8: run, end of line, odd literal with its pad byte, delta down, end of bitmap
    const std::vector<std::uint8_t> rle = {3, 1, 1, 2, 0, 0, 0, 3, 2, 3,
                                           1, 0, 0, 2, 0, 1, 1, 3, 0, 1};
    Bytes b = InfoHeader(4, 3, 8, 1, rle.size(), 4);
    b.Raw(FourColours().b).Raw(rle);
    cases.push_back({"rle8",
                     b,
                     4,
                     3,
                     {kBlack, kBlack, kBlack, kBlue,  // top: only the pixel after the delta
                      kGreen, kBlue, kRed, kBlack,    // literal; the rest never written
                      kRed, kRed, kRed, kGreen}});
  }
  {  // RLE4: alternating run, literal of 5 in 3 bytes plus pad, delta right, end of bitmap
    const std::vector<std::uint8_t> rle = {5, 0x12, 0, 0, 0, 5, 0x23, 0x12, 0x30, 0,
                                           0, 0,    0, 2, 3, 0, 2,    0x33, 0,    1};
    Bytes b = InfoHeader(5, 3, 4, 2, rle.size(), 4);
    b.Raw(FourColours().b).Raw(rle);
    cases.push_back({"rle4",
                     b,
                     5,
                     3,
                     {kBlack, kBlack, kBlack, kBlue, kBlue,  //
                      kGreen, kBlue, kRed, kGreen, kBlue,    //
                      kRed, kGreen, kRed, kGreen, kRed}});
  }
  return cases;
}

TEST(Dib, DecodesEveryVariant) {
  for (const DibCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const dxg::Picture pic = dxg::DecodeDib(c.dib.b);
    ASSERT_EQ(pic.Width(), c.width);
    ASSERT_EQ(pic.Height(), c.height);
    std::vector<std::uint32_t> rgb;
    for (std::uint32_t p : pic.image.pixels) {
      EXPECT_EQ(p >> 24, 0xFFu);
      rgb.push_back(p & 0xFFFFFF);
    }
    EXPECT_EQ(rgb, c.rgb);
  }
}

TEST(Dib, MalformedBitmapsGiveTheirErrors) {
  struct Bad {
    const char* name;
    Bytes dib;
    const char* error;
  };
  Bytes truncated_rows = InfoHeader(4, 4, 24);
  truncated_rows.Raw({1, 2, 3});
  Bytes rle_past_end = InfoHeader(4, 4, 8, 1, 1000, 1);
  rle_past_end.U32(0).Raw({0, 1});
  Bytes bad_fields = InfoHeader(1, 1, 16, 3);
  bad_fields.U32(0x0F00).U32(0x00F0).U32(0x000F).U16(0);
  const Bad cases[] = {
      {"short size field", Bytes{}.Raw({40, 0}), "DIB is invalid"},
      {"other header size", Bytes{}.U32(20).U32(1).U32(1), "DIB is invalid"},
      {"header cut short", Bytes{}.U32(40).U32(1), "DIB is invalid"},
      {"bit count 2", InfoHeader(1, 1, 2), "Bitcount in invalid (2)"},
      {"bit count 0", InfoHeader(1, 1, 0), "Bitcount in invalid (0)"},
      {"16-bit fields", bad_fields, "PixelFormat in invalid"},
      {"compression 4", InfoHeader(1, 1, 24, 4), "DIB is invalid"},
      {"RLE8 at 4 bits", InfoHeader(1, 1, 4, 1), "DIB is invalid"},
      {"rows cut short", truncated_rows, "DIB is invalid"},
      {"run-length data past the end", rle_past_end, "DIB is invalid"},
      {"huge width", InfoHeader(100000, 1, 8, 1), "DIB is invalid"},
      {"huge area", InfoHeader(16384, 16384, 8, 1), "DIB is invalid"},
      {"negative width", InfoHeader(-5, 1, 24), "DIB is invalid"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      dxg::DecodeDib(c.dib.b);
      ADD_FAILURE() << "no error";
    } catch (const dxg::EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(Dib, EmptyAndUnknownPicturesAreEmpty) {
  EXPECT_TRUE(dxg::DecodeDib({}).Empty());
  EXPECT_TRUE(dxg::DecodePictureData({}).Empty());
  EXPECT_TRUE(dxg::DecodePictureData(TDib(Bytes{})).Empty());
  Bytes icon;
  icon.Str("TIcon").Raw({1, 2, 3, 4, 5});
  const dxg::Picture pic = dxg::DecodePictureData(icon.b);
  EXPECT_TRUE(pic.Empty());
  EXPECT_EQ(pic.class_name, "TIcon");
}

// `colours` colours in runs of `run` pixels, continuing from row to row.
platform::Image Pattern(int w, int h, int colours, int run) {
  platform::Image img{w, h, {}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t k = ((x / run) + y * w) % colours;
      img.pixels.push_back(0xFF000000u | (k * 2654435761u & 0xFFFFFF));
    }
  }
  return img;
}

TEST(Dib, EncoderRoundTripsAndPicksTheSmallerForm) {
  struct Case {
    int w, h, colours, run, bits, compression;
  };
  const Case cases[] = {
      {37, 5, 3, 3, 8, 1},     // long runs: run-length coding is shorter
      {7, 3, 21, 1, 8, 0},     // no runs: plain 8 bits
      {41, 9, 300, 1, 24, 0},  // too many colours for a palette
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colours);
    const platform::Image img = Pattern(c.w, c.h, c.colours, c.run);
    const auto dib = dxg::EncodeDib(img);
    EXPECT_EQ(dib[14], c.bits);
    EXPECT_EQ(dib[16], c.compression);
    const dxg::Picture back = dxg::DecodeDib(dib);
    EXPECT_EQ(back.image.width, img.width);
    EXPECT_EQ(back.image.pixels, img.pixels);
  }
}

TEST(Dib, ColorTableKeepsFixedSlotsAndAddsNewColoursInOrder) {
  dxg::Picture a;
  a.class_name = "TDIB";
  a.bit_count = 8;
  a.image = {1, 1, {0xFF000000u}};
  a.palette = {platform::RGB(255, 0, 0), platform::RGB(1, 2, 3), platform::RGB(4, 5, 6)};
  dxg::Picture b = a;
  b.palette = {platform::RGB(4, 5, 6), platform::RGB(7, 8, 9)};
  const dxg::Picture* pics[] = {&a, &b};
  const dxg::ColorTable t = dxg::MakeColorTable(pics);
  auto slot = [&](int i) { return platform::RGB(t[i * 4 + 2], t[i * 4 + 1], t[i * 4]); };
  EXPECT_EQ(slot(7), platform::RGB(192, 192, 192));
  EXPECT_EQ(slot(249), platform::RGB(255, 0, 0));  // already there: not added again
  EXPECT_EQ(slot(8), platform::RGB(1, 2, 3));
  EXPECT_EQ(slot(9), platform::RGB(4, 5, 6));
  EXPECT_EQ(slot(10), platform::RGB(7, 8, 9));
  EXPECT_EQ(slot(11), 0u);
}

}  // namespace
