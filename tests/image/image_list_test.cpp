// Image lists: lookup by name, frame counts, loading from a file, and drawing frames with their
// colour keys on the off-screen surface.
#include "engine/image_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/dxg_writer.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr std::uint32_t kMagenta = 0xFFFF00FF, kRed = 0xFFFF0000, kGreen = 0xFF00FF00;

platform::Image Solid(int w, int h, std::uint32_t argb) {
  return {w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, argb)};
}

dxg::Entry Entry(const std::string& name, platform::Image image, int pattern_width = 0,
                 int skip_width = 0) {
  dxg::Entry e;
  e.Name = name;
  e.picture.class_name = "TDIB";
  e.picture.image = std::move(image);
  e.PatternWidth = pattern_width;
  e.SkipWidth = skip_width;
  return e;
}

std::filesystem::path WriteTemp(const kvtest::ScratchDir& dir, const std::string& name,
                                const std::vector<std::uint8_t>& bytes) {
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(ImageList, FindIgnoresCaseAndPrefersTheLaterEntry) {
  dxg::Library lib;
  lib.entries = {Entry("Fish", Solid(1, 1, kRed)), Entry("Kruk", Solid(1, 1, kRed)),
                 Entry("FISH", Solid(2, 2, kRed)), Entry("Рыба", Solid(1, 1, kRed))};
  TPictureCollection items;
  items.Assign(std::move(lib));
  EXPECT_EQ(&items.Find("fIsH"), &items.Items(2));
  EXPECT_EQ(&items.Find("kruk"), &items.Items(1));
  EXPECT_EQ(&items.Find("РЫБА"), &items.Items(3));
  try {
    items.Find("Fis");
    ADD_FAILURE();
  } catch (const EDXImageListError& e) {
    EXPECT_STREQ(e.what(), "Image 'Fis' not found");
  }
  // Renaming moves an entry to the head of its chain: the earlier one is now found.
  items.Items(0).SetName("fish");
  EXPECT_EQ(&items.Find("Fish"), &items.Items(0));
  EXPECT_THROW(items.Items(4), EDXImageListError);
}

TEST(ImageList, PatternCountFromThePictureAndFromTheFrames) {
  struct Case {
    int picture_width, pattern_width, skip_width, pattern_height, count;
  };
  const Case cases[] = {
      {100, 30, 5, 0, 3},   // 100 - 2 * 35 = 30 counts a third cell
      {100, 32, 5, 0, 2},   //
      {100, 0, 0, 0, 1},    // the whole picture
      {100, 0, 5, 0, 1},    //
      {100, 25, 0, 10, 8},  // 4 columns, 2 rows of the 20-pixel picture height
      {100, 120, 0, 0, 0},  // pattern larger than the picture
      {100, 5, -5, 0, 0},   // cells without width
  };
  auto surface = platform::CreateHeadlessSurface();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern_width);
    dxg::Library lib;
    lib.entries = {Entry("A", Solid(c.picture_width, 20, kRed), c.pattern_width, c.skip_width)};
    lib.entries[0].PatternHeight = c.pattern_height;
    TDXImageList list;
    list.Items.Assign(std::move(lib));
    TPictureCollectionItem& item = list.Items.Items(0);
    EXPECT_EQ(item.PatternCount(), c.count);
    list.SurfaceInitialized(*surface);
    EXPECT_EQ(item.PatternCount(), c.count);
    EXPECT_EQ(static_cast<int>(item.Frames().size()), c.count);
  }
}

TEST(ImageList, FramesAreRowMajorCellsWithSkips) {
  dxg::Library lib;
  lib.entries = {Entry("A", Solid(23, 15, kRed), 7, 1)};
  lib.entries[0].PatternHeight = 6;
  lib.entries[0].SkipHeight = 2;
  lib.entries[0].SystemMemory = true;
  TDXImageList list;
  list.Items.Assign(std::move(lib));
  auto surface = platform::CreateHeadlessSurface();
  list.SurfaceInitialized(*surface);
  const auto& f = list.Items.Items(0).Frames();
  ASSERT_EQ(f.size(), 6u);  // 3 columns of 8, 2 rows of 8
  EXPECT_EQ(f[1].rect.left, 8);
  EXPECT_EQ(f[3].rect.top, 8);
  EXPECT_EQ(f[3].rect.left, 0);
  EXPECT_EQ(f[5].rect.right, 23);
  EXPECT_EQ(f[5].rect.bottom, 14);
}

class ImageListDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = WriteTemp(dir_, "image_list_draw.dxg", Library(kRed));
    surface_ = platform::CreateHeadlessSurface();
    surface_->Fill(0);
  }
  // Two 4 x 4 frames, `first` with a key-coloured corner, then green; and an unknown picture.
  static std::vector<std::uint8_t> Library(std::uint32_t first) {
    platform::Image sheet = Solid(8, 4, first);
    for (int x = 4; x < 8; ++x) {
      for (int y = 0; y < 4; ++y) sheet.At(x, y) = kGreen;
    }
    sheet.At(0, 0) = kMagenta;
    dxg::Library lib;
    lib.entries = {Entry("Sheet", sheet, 4)};
    lib.entries[0].TransparentColor = platform::RGB(255, 0, 255);
    dxg::Entry unknown;
    unknown.Name = "Icon";
    unknown.picture.class_name = "TIcon";
    lib.entries.push_back(unknown);
    return dxg::WriteLibrary(lib);
  }
  std::uint32_t At(int x, int y) { return surface_->ReadPixels().At(x, y) & 0xFFFFFF; }

  kvtest::ScratchDir dir_;
  std::filesystem::path path_;
  std::unique_ptr<platform::DrawSurface> surface_;
};

TEST_F(ImageListDraw, DrawsFramesWithTheColourKey) {
  TDXImageList list;
  list.SurfaceInitialized(*surface_);
  list.LoadFromFile(path_.string());
  TPictureCollectionItem& sheet = list.Find("sheet");
  ASSERT_EQ(sheet.PatternCount(), 2);
  EXPECT_EQ(sheet.Width(), 4);
  sheet.Draw(*surface_, 10, 10, 1);
  sheet.Draw(*surface_, 20, 20, 0);
  EXPECT_EQ(At(10, 10), 0x00FF00u);
  EXPECT_EQ(At(13, 13), 0x00FF00u);
  EXPECT_EQ(At(20, 20), 0u);  // the key shows the background
  EXPECT_EQ(At(21, 20), 0xFF0000u);
  sheet.StretchDraw(*surface_, {40, 40, 48, 48}, 1);
  EXPECT_EQ(At(47, 47), 0x00FF00u);

  // Re-keying with red makes frame 0 vanish but for its magenta corner.
  sheet.SetTransparentColor(platform::RGB(255, 0, 0));
  sheet.Draw(*surface_, 60, 60, 0);
  EXPECT_EQ(At(60, 60), 0xFF00FFu);
  EXPECT_EQ(At(61, 61), 0u);
}

TEST_F(ImageListDraw, OutOfRangeUninitialisedAndEmptyEntriesDrawNothing) {
  TDXImageList list;
  list.LoadFromFile(path_.string());
  const platform::Image blank = surface_->ReadPixels();
  list.Find("Sheet").Draw(*surface_, 0, 0, 0);  // not initialised yet
  list.SurfaceInitialized(*surface_);
  TPictureCollectionItem& sheet = list.Find("Sheet");
  for (int frame : {-1, 2}) {
    sheet.Draw(*surface_, 0, 0, frame);
    sheet.StretchDraw(*surface_, {0, 0, 50, 50}, frame);
    sheet.DrawAdd(*surface_, {0, 0, 50, 50}, frame, 255);
    sheet.DrawRotate(*surface_, 20, 20, 10, 10, frame, 0.5, 0.5, 64);
  }
  TPictureCollectionItem& icon = list.Find("Icon");
  EXPECT_TRUE(icon.Picture.Empty());
  icon.Draw(*surface_, 0, 0, 0);
  EXPECT_EQ(surface_->ReadPixels().pixels, blank.pixels);
  list.SurfaceFinalized();
  EXPECT_FALSE(sheet.Initialized());
  EXPECT_TRUE(sheet.Surfaces().empty());
}

TEST_F(ImageListDraw, AFileEntryTakesItsPixelsFromTheFileOnceWhenFirstDrawn) {
  TDXImageList list;
  list.SurfaceInitialized(*surface_);
  list.LoadFromFile(path_.string());
  TPictureCollectionItem& sheet = list.Find("Sheet");
  // Size and frames are known at once; the pixels stay in the file until a frame is drawn.
  EXPECT_FALSE(sheet.Picture.HasPixels());
  EXPECT_EQ(sheet.Picture.Width(), 8);
  EXPECT_EQ(sheet.PatternCount(), 2);
  EXPECT_TRUE(sheet.Surfaces().empty());
  EXPECT_EQ(list.Items.CopiesMade(), 0);
  sheet.Draw(*surface_, 10, 10, 1);
  sheet.Draw(*surface_, 20, 20, 0);
  EXPECT_EQ(At(10, 10), 0x00FF00u);
  EXPECT_EQ(At(21, 20), 0xFF0000u);
  EXPECT_EQ(list.Items.CopiesMade(), 1);
  EXPECT_FALSE(sheet.Picture.HasPixels());

  // A restored surface gets the copy in use again at once, from the file; an entry never drawn
  // still waits. Prepare makes a copy ahead of its first draw.
  list.SurfaceRestored();
  EXPECT_EQ(list.Items.CopiesMade(), 2);
  EXPECT_EQ(sheet.Surfaces().size(), 1u);
  list.Items.Prepare();
  EXPECT_EQ(list.Items.CopiesMade(), 2);  // the unknown picture class has nothing to copy
  surface_->Fill(0);
  sheet.Draw(*surface_, 10, 10, 1);
  EXPECT_EQ(At(13, 13), 0x00FF00u);
}

TEST_F(ImageListDraw, PicturesComeFromTheFileAsItWasLoaded) {
  // Replaced by another file (renamed over it, as an update does): the one loaded still gives
  // its pictures.
  TDXImageList replaced;
  replaced.SurfaceInitialized(*surface_);
  replaced.LoadFromFile(path_.string());
  const auto blue = WriteTemp(dir_, "image_list_draw_blue.dxg", Library(0xFF0000FFu));
  std::filesystem::rename(blue, path_);
  replaced.Find("Sheet").Draw(*surface_, 0, 0, 0);
  EXPECT_EQ(At(1, 1), 0xFF0000u);

  // Written over in place, every entry where it was and of the same length but with other
  // bytes: nothing is drawn rather than another picture.
  TDXImageList overwritten;
  overwritten.SurfaceInitialized(*surface_);
  overwritten.LoadFromFile(path_.string());
  const auto size = std::filesystem::file_size(path_);
  WriteTemp(dir_, path_.filename().string(), Library(kRed));
  ASSERT_EQ(std::filesystem::file_size(path_), size);
  overwritten.Find("Sheet").Draw(*surface_, 10, 10, 0);
  EXPECT_EQ(At(11, 11), 0u);
}

TEST(ImageListFile, MissingFileNamesPathAndReason) {
  TDXImageList list;
  try {
    list.LoadFromFile("/nonexistent/Data/GameImgs.dxg");
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot open file \"/nonexistent/Data/GameImgs.dxg\". No such file or directory");
  }
}

TEST(ImageListFile, LoadReplacesAndKeepsEntriesBeforeAnError) {
  dxg::Library lib;
  lib.entries = {Entry("One", Solid(2, 2, kRed)), Entry("Two", Solid(2, 2, kRed))};
  auto bytes = dxg::WriteLibrary(lib);
  const kvtest::ScratchDir dir;
  const auto good = WriteTemp(dir, "image_list_good.dxg", bytes);
  bytes.resize(bytes.size() - 20);  // cut inside the second entry
  const auto cut = WriteTemp(dir, "image_list_cut.dxg", bytes);

  TDXImageList list;
  list.LoadFromFile(good.string());
  list.LoadFromFile(good.string());
  EXPECT_EQ(list.Items.Count(), 2);
  EXPECT_THROW(list.LoadFromFile(cut.string()), dxg::EReadError);
  ASSERT_EQ(list.Items.Count(), 2);
  EXPECT_EQ(list.Items.Items(0).Picture.Width(), 2);
  EXPECT_EQ(list.Items.Items(1).Name(), "Two");
}

TEST(ImageListColours, SystemAndSpecialColoursResolveToPlainOnes) {
  EXPECT_EQ(ResolveColor(0xFF00000F), platform::RGB(0xD4, 0xD0, 0xC8));  // button face
  EXPECT_EQ(ResolveColor(0x1FFFFFFF), 0xFFFFFFu);
  EXPECT_EQ(ResolveColor(0x0000FF), 0x0000FFu);
  EXPECT_EQ(ResolveColor(0xFF0000FF), 0u);  // no such system colour
}

}  // namespace
