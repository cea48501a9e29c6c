// The library stream: header, root object, every value tag, the collection and its entry
// properties, and the errors with what they leave behind.
#include <gtest/gtest.h>

#include "engine/dxg_reader.h"
#include "engine/dxg_writer.h"
#include "tests/image/dxg_bytes_builder.h"

namespace {

// A 1 x 1 24-bit picture of the given colour.
std::vector<std::uint8_t> Pixel(std::uint32_t rgb) {
  // The 24-bit row of 3 bytes is padded to 4 by the trailing zero. TDib puts the TDIB class name
  // in front.
  Bytes dib = InfoHeader(1, 1, 24);
  dib.U8(rgb & 255).U8((rgb >> 8) & 255).U8(rgb >> 16).U8(0);
  return TDib(dib);
}

// The root's end of properties and end of children.
Bytes& Finish(Bytes& b) { return b.U8(0).U8(0); }

// Any read error escapes to the test.
dxg::Library Read(const Bytes& b) {
  dxg::Library lib;
  dxg::ReadLibrary(b.b, lib);
  return lib;
}

// Passing `lib` lets the caller see which entries were kept after the error. The message of any
// std::exception is returned.
std::string ErrorOf(const Bytes& b, dxg::Library* lib = nullptr) {
  dxg::Library scratch;
  try {
    dxg::ReadLibrary(b.b, lib ? *lib : scratch);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(Reader, ReadsEntriesWithEveryAcceptedTag) {
  Bytes b = LibraryStart("Owner_1");
  // Tag 10 is a binary value with a 32-bit length. The table is 1024 bytes long (1023 is refused
  // below), and byte i holds i & 255, so color_table[5] reads back as 5.
  b.Str("List.ColorTable").U8(10).U32(1024);
  for (int i = 0; i < 1024; ++i) b.U8(i & 255);
  b.Str("List").U8(14);
  // First entry: leading item index, short string name, 8-bit integers, named colour.
  b.U8(2).U8(0).U8(1);
  b.Str("Name").U8(6).Str("Fish7L");
  // Tag 2 is an 8-bit integer and is sign-extended, so 0xFE reads as -2. Tags 3 and 4 are 16-bit
  // and 32-bit integers.
  b.Str("PatternWidth").U8(2).U8(0xFE);
  b.Str("PatternHeight").U8(3).U16(300);
  b.Str("SkipWidth").U8(4).U32(70000);
  // Tag 9 is true and tag 8 is false, so Transparent ends up false even though it defaults to
  // true.
  b.Str("SystemMemory").U8(9);
  b.Str("Transparent").U8(8);
  // The identifier is matched without regard to case and resolves to 0xFF00FF.
  b.Str("TransparentColor").U8(7).Str("clfuchsia");
  b.Str("Picture.Data").Binary(Pixel(0x123456));
  // The zero ends this item's properties.
  b.U8(0);
  // Second entry: long string name in code page 1251, system colour identifier.
  b.U8(1).Str("Name").U8(12).U32(3).Raw({0xD0, 0xFB, 0xE1});
  // A system colour name gives its identifier, 0xFF00000F, which is left unresolved.
  b.Str("TransparentColor").U8(7).Str("clBtnFace").U8(0);
  // Third and fourth: wide and UTF-8 names, integer colour.
  b.U8(4).U32(7).U8(1).Str("Name").U8(18).U32(2).Raw({'O', 0, 'k', 0});
  // An integer colour is kept exactly as written.
  b.Str("TransparentColor").U8(4).U32(0x00FF00FF).U8(0);
  // Tag 20 is UTF-8 with a byte length of 4.
  b.U8(1).Str("Name").U8(20).U32(4).Raw({'\xD0', '\xAF', 'b', 'c'}).U8(0);
  // The zero closes the collection, and Finish then closes the root.
  b.U8(0);
  Finish(b);

  const dxg::Library lib = Read(b);
  EXPECT_TRUE(lib.has_color_table);
  EXPECT_EQ(lib.color_table[5], 5);
  ASSERT_EQ(lib.entries.size(), 4u);
  const dxg::Entry& e = lib.entries[0];
  EXPECT_EQ(e.Name, "Fish7L");
  EXPECT_EQ(e.PatternWidth, -2);
  EXPECT_EQ(e.PatternHeight, 300);
  EXPECT_EQ(e.SkipWidth, 70000);
  EXPECT_EQ(e.SkipHeight, 0);
  EXPECT_TRUE(e.SystemMemory);
  EXPECT_FALSE(e.Transparent);
  EXPECT_EQ(e.TransparentColor, 0xFF00FFu);
  ASSERT_EQ(e.picture.Width(), 1);
  EXPECT_EQ(e.picture.image.pixels[0], 0xFF123456u);
  EXPECT_EQ(lib.entries[1].Name, "Рыб");
  EXPECT_EQ(lib.entries[1].TransparentColor, 0xFF00000Fu);
  EXPECT_TRUE(lib.entries[1].Transparent);  // default
  EXPECT_EQ(lib.entries[2].Name, "Ok");
  EXPECT_EQ(lib.entries[2].TransparentColor, 0x00FF00FFu);
  EXPECT_EQ(lib.entries[3].Name, "Яbc");
}

// Every tag's value must be skipped whole, both on the root and inside an entry. Otherwise the
// bytes would be misread and the "After" name would be lost.
TEST(Reader, SkipsValuesOfEveryTag) {
  const std::vector<std::pair<int, Bytes>> values = {
      {0, Bytes{}},
      {1, Bytes{}.U8(2).U8(5).U8(6).Str("x").U8(1).U8(0).U8(0)},  // nested list
      {2, Bytes{}.U8(1)},
      {3, Bytes{}.U16(1)},
      {4, Bytes{}.U32(1)},
      {5, Bytes{}.Raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {6, Bytes{}.Str("abc")},
      {7, Bytes{}.Str("clRed")},
      {8, Bytes{}},
      {9, Bytes{}},
      {10, Bytes{}.U32(3).Raw({0, 0, 0})},
      {11, Bytes{}.Str("a").Str("bb").U8(0)},
      {12, Bytes{}.U32(2).Raw("zz")},
      {13, Bytes{}},
      {14, Bytes{}.U8(2).U8(0).U8(1).Str("P").U8(9).U8(0).U8(1).U8(0).U8(0)},
      {15, Bytes{}.U32(0)},
      {16, Bytes{}.U32(0).U32(0)},
      {17, Bytes{}.U32(0).U32(0)},
      {18, Bytes{}.U32(2).U32(0)},
      {19, Bytes{}.U32(0).U32(0)},
      {20, Bytes{}.U32(1).Raw("q")},
  };
  for (const auto& [tag, payload] : values) {
    SCOPED_TRACE(tag);
    Bytes b = LibraryStart();
    b.Str("Unknown").U8(tag).Raw(payload.b);
    // The same value again, this time as an unknown property of the only entry.
    b.Str("List").U8(14).U8(1).Str("Other").U8(tag).Raw(payload.b);
    b.Str("Name").U8(6).Str("After").U8(0).U8(0);
    Finish(b);
    const dxg::Library lib = Read(b);
    ASSERT_EQ(lib.entries.size(), 1u);
    EXPECT_EQ(lib.entries[0].Name, "After");
  }
}

TEST(Reader, RootPrefixChildrenAndRepeatedList) {
  Bytes b;
  // A resource name of exactly 75 characters is accepted; 76 is refused in the errors test.
  b.U8(0xFF).U16(10).Raw(std::string(75, 'N')).U8(0).U16(0).U32(0).Raw("TPF0");
  b.U8(0xF2).U8(3).U16(9);  // prefix with an index
  b.Str("TPictureCollectionComponent").Str("");
  b.Str("List").U8(14).U8(1).Str("Name").U8(6).Str("Old").U8(0).U8(0);
  // A second List replaces the first, so only "New" remains.
  b.Str("List").U8(14).U8(1).Str("Name").U8(6).Str("New").U8(0).U8(0);
  b.U8(0);
  // The child's class, name and one property are read past, followed by its end of properties and
  // end of children.
  b.Str("TChild").Str("Kid").Str("Prop").U8(2).U8(1).U8(0).U8(0);  // one child object
  b.U8(0);
  const dxg::Library lib = Read(b);
  ASSERT_EQ(lib.entries.size(), 1u);
  EXPECT_EQ(lib.entries[0].Name, "New");
  EXPECT_FALSE(lib.has_color_table);
}

TEST(Reader, ErrorsKeepTheEntriesReadBefore) {
  // Leaves "First" closed and "Second" open, so errors inside the second entry still keep both
  // entries.
  auto with_entry = [](Bytes tail) {
    Bytes b = LibraryStart();
    b.Str("List").U8(14).U8(1).Str("Name").U8(6).Str("First").U8(0);
    b.U8(1).Str("Name").U8(6).Str("Second");
    return b.Raw(tail.b);
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
    std::size_t kept;
  };
  Bytes long_name;
  long_name.U8(0xFF).U16(10).Raw(std::string(76, 'N')).U8(0).U16(0).U32(0).Raw("TPF0");
  Bytes bad_dib_header = InfoHeader(1, 1, 24);
  // A header size of 41 is neither form the decoder accepts.
  bad_dib_header.b[0] = 41;
  const Case cases[] = {
      {"wrong first byte", Bytes{}.Raw({0xFE, 10, 0, 'A', 0, 0, 0, 0, 0, 0, 0}),
       "Invalid stream format", 0},
      {"wrong type", Bytes{}.Raw({0xFF, 11, 0, 'A', 0, 0, 0, 0, 0, 0, 0}), "Invalid stream format",
       0},
      {"name longer than 75", long_name, "Invalid stream format", 0},
      {"empty file", Bytes{}, "Invalid stream format", 0},
      {"bad signature", Bytes{}.U8(0xFF).U16(10).U8(0).U16(0).U32(0).Raw("TPF1"),
       "Invalid stream format", 0},
      {"bad component name", LibraryStart("9lives"), "''9lives'' is not a valid component name", 0},
      {"colour table of 1023", Bytes(LibraryStart()).Str("List.ColorTable").U8(10).U32(1023),
       "Invalid property value", 0},
      {"list with a wrong tag", Bytes(LibraryStart()).Str("List").U8(1), "Invalid property value",
       0},
      {"integer as a string", with_entry(Bytes{}.Str("PatternWidth").U8(6).Str("5")),
       "Invalid property value", 2},
      {"boolean as an integer", with_entry(Bytes{}.Str("Transparent").U8(2).U8(1)),
       "Invalid property value", 2},
      {"name as an identifier", with_entry(Bytes{}.Str("Name").U8(7).Str("X")),
       "Invalid property value", 2},
      {"unknown colour", with_entry(Bytes{}.Str("TransparentColor").U8(7).Str("clPink")),
       "Invalid property value", 2},
      {"picture as a string", with_entry(Bytes{}.Str("Picture.Data").U8(6).Str("x")),
       "Invalid property value", 2},
      {"bad bitmap", with_entry(Bytes{}.Str("Picture.Data").Binary(TDib(bad_dib_header))),
       "DIB is invalid", 2},
      {"item without its list tag", with_entry(Bytes{}.U8(0).U8(2).U8(5).U8(6)),
       "Invalid property value", 3},
      {"binary longer than the file", with_entry(Bytes{}.Str("X").U8(10).U32(0xFFFFFFF0)),
       "Invalid stream format", 2},
      {"cut inside an entry", with_entry(Bytes{}.Str("SkipWidth").U8(4).U8(1)),
       "Invalid stream format", 2},
      {"unknown tag", with_entry(Bytes{}.Str("X").U8(21)), "Invalid stream format", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dxg::Library lib;
    EXPECT_EQ(ErrorOf(c.bytes, &lib), c.error);
    EXPECT_EQ(lib.entries.size(), c.kept);
  }
}

// Every byte 1 opens one more nested list, and the stream ends 100000 levels deep; only the plain
// format error may come out.
TEST(Reader, DeepNestingIsRefused) {
  Bytes b = LibraryStart();
  b.Str("X");
  for (int i = 0; i < 100000; ++i) b.U8(1);
  EXPECT_EQ(ErrorOf(b), "Invalid stream format");
}

TEST(Reader, WriterOutputReadsBack) {
  dxg::Library lib;
  // A non-zero table byte shows the table is written out and read back, not just left at its
  // default.
  lib.color_table[7] = 42;
  dxg::Entry e;
  e.Name = "Кит";
  e.picture.image = {2, 1, {0xFF010203u, 0xFFFFFFFFu}};
  e.PatternWidth = 1;
  // A negative skip height has to survive the integer encoding the writer picks.
  e.SkipHeight = -3;
  e.SystemMemory = true;
  // The system colour identifier goes through unresolved.
  e.TransparentColor = 0xFF00000F;
  lib.entries.push_back(e);
  // An entry with no picture must still read back, as an empty picture.
  lib.entries.push_back(dxg::Entry{});  // no picture at all
  const auto bytes = dxg::WriteLibrary(lib);
  dxg::Library back;
  dxg::ReadLibrary(bytes, back);
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.color_table[7], 42);
  EXPECT_EQ(back.entries[0].Name, "Кит");
  EXPECT_EQ(back.entries[0].picture.image.pixels, e.picture.image.pixels);
  EXPECT_EQ(back.entries[0].PatternWidth, 1);
  EXPECT_EQ(back.entries[0].SkipHeight, -3);
  EXPECT_TRUE(back.entries[0].SystemMemory);
  EXPECT_EQ(back.entries[0].TransparentColor, 0xFF00000Fu);
  EXPECT_TRUE(back.entries[1].picture.Empty());
}

}  // namespace
