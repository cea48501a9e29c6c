// The packer: manifest lines, alpha flattening, and a PNG-to-library round trip read back by the
// game's reader.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/dxg_reader.h"
#include "tools/dxgpack/pack.h"

namespace {

namespace fs = std::filesystem;

// Copies each row separately because the surface pitch can be wider than w * 4 bytes; `argb` must
// hold w * h pixels, top row first, in ARGB order.
void SavePng(const fs::path& path, int w, int h, const std::vector<std::uint32_t>& argb) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(s, nullptr);
  for (int y = 0; y < h; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch, &argb[y * w], w * 4);
  }
  ASSERT_EQ(IMG_SavePNG(s, path.string().c_str()), 0);
  SDL_FreeSurface(s);
}

// Writes the manifest as bad.manifest inside the images folder, so every message it returns begins
// with "bad.manifest:". It returns "no error" when Pack succeeds, and lets any exception other
// than PackError escape to fail the test.
std::string PackError(const std::string& manifest, const fs::path& images) {
  const fs::path m = images / "bad.manifest";
  // The temporary stream is flushed and closed at the end of this statement, before Pack opens the
  // file.
  std::ofstream(m) << manifest;
  try {
    dxgpack::Pack(m, images);
  } catch (const dxgpack::PackError& e) {
    return e.what();
  }
  return "no error";
}

class DxgPack : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of this process's own: the tests of this suite run side by side.
    dir_ = fs::temp_directory_path() / ("dxgpack_test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  // Removes the whole folder with every PNG and manifest the test wrote.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(DxgPack, RoundTripKeepsFramesKeysAndFlattenedPixels) {
  // A 3 x 1 sheet: opaque red, half-covered blue, nearly clear white.
  SavePng(dir_ / "sheet.png", 3, 1, {0xFFFF0000, 0x800000FF, 0x10FFFFFF});
  // A picture whose opaque pixel is exactly the key colour.
  SavePng(dir_ / "keyed.png", 2, 1, {0xFFFF00FF, 0x00000000});
  // Fields are name, source, pattern width and height, skip width and height, key, matte and
  // system memory. Blank lines, whole-line comments and trailing # comments are allowed. A key of
  // "-" makes the entry not transparent.
  std::ofstream(dir_ / "lib.manifest") << "# name source pw ph sw sh key matte sysmem\n"
                                          "\n"
                                          "Sheet sheet 1 1 0 0 #FF00FF #000000 0  # three frames\n"
                                          "Plain sheet 0 0 0 0 - #FFFFFF 1\n"
                                          "Keyed keyed 0 0 0 0 #FF00FF #000000 0\n";
  const auto bytes = dxgpack::Pack(dir_ / "lib.manifest", dir_);
  dxg::Library lib;
  dxg::ReadLibrary(bytes, lib);
  ASSERT_EQ(lib.entries.size(), 3u);
  EXPECT_TRUE(lib.has_color_table);

  const dxg::Entry& sheet = lib.entries[0];
  EXPECT_EQ(sheet.Name, "Sheet");
  EXPECT_EQ(sheet.PatternWidth, 1);
  EXPECT_EQ(sheet.PatternHeight, 1);
  EXPECT_TRUE(sheet.Transparent);
  EXPECT_EQ(sheet.TransparentColor, platform::RGB(255, 0, 255));
  // Over a black matte, half-covered blue (alpha 0x80) becomes 0xFF000080. The nearly clear white
  // becomes the key colour.
  EXPECT_EQ(sheet.picture.image.pixels,
            (std::vector<std::uint32_t>{0xFFFF0000, 0xFF000080, 0xFFFF00FF}));

  const dxg::Entry& plain = lib.entries[1];
  EXPECT_FALSE(plain.Transparent);
  EXPECT_TRUE(plain.SystemMemory);
  // With no key and a white matte, blue at alpha 0x80 gives red and green of 255 * 127 / 255 =
  // 0x7F, that is 0xFF7F7FFF, and the nearly clear white stays white.
  EXPECT_EQ(plain.picture.image.pixels,
            (std::vector<std::uint32_t>{0xFFFF0000, 0xFF7F7FFF, 0xFFFFFFFF}));

  // An opaque pixel on the key would become a hole: it is nudged off the key.
  EXPECT_EQ(lib.entries[2].picture.image.pixels,
            (std::vector<std::uint32_t>{0xFFFF00FE, 0xFFFF00FF}));
}

TEST_F(DxgPack, BadManifestLinesNameTheLine) {
  SavePng(dir_ / "a.png", 1, 1, {0xFF000000});
  struct Case {
    const char* manifest;
    const char* error;
  };
  const Case cases[] = {
      {"A a 0 0 0 0 - #000000\n", "bad.manifest:1: expected 9 fields"},
      {"# c\nA a 0 0 0 0 #FF00F #000000 0\n", "bad.manifest:2: key must be #RRGGBB"},
      {"A a 0 0 0 0 - black 0\n", "bad.manifest:1: matte must be #RRGGBB"},
      {"A a x 0 0 0 - #000000 0\n", "bad.manifest:1: patternWidth must be a whole number"},
      {"A a 0 -1 0 0 - #000000 0\n", "bad.manifest:1: patternHeight must be a whole number"},
      {"A a 0 0 0 0 - #000000 2\n", "bad.manifest:1: systemMemory must be 0 or 1"},
      {"A ../a 0 0 0 0 - #000000 0\n", "bad.manifest:1: source must be a file name"},
      {"A a 0 0 0 0 - #000000 0\nB missing 0 0 0 0 - #000000 0\n", "bad.manifest:2: cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    // rfind with position 0 only matches at the start, so the message may carry more text after
    // the expected prefix. Pack is run a second time only to print the whole message when the
    // check fails.
    EXPECT_EQ(PackError(c.manifest, dir_).rfind(c.error, 0), 0u) << PackError(c.manifest, dir_);
  }
}

}  // namespace
