/*
 * Builds a library file in memory in the layout the reader accepts. Out appends little-endian
 * integers and tagged values to a growing byte vector. WriteLibrary first serialises the root
 * object into one Out and then writes the resource header into a second one, because the header
 * carries the body's byte count.
 */
#include "engine/dxg_writer.h"

#include <string_view>

#include "codecs/cp1251.h"

namespace dxg {
namespace {

// Any name below 76 characters reads back; this one says what the resource holds.
constexpr std::string_view kResourceName = "TPICTURECOLLECTIONCOMPONENT";

// Byte sink whose tag numbers are literals matching the reader's Tag values.
class Out {
 public:
  void U8(std::uint32_t v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
  void U16(std::uint32_t v) {
    U8(v);
    U8(v >> 8);
  }
  // Little-endian, so 0x12345678 goes out as 78 56 34 12.
  void U32(std::uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Raw(const void* p, std::size_t n) {
    auto b = static_cast<const std::uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  // The length takes one byte, so callers pass strings under 256 bytes.
  void ShortString(std::string_view s) {
    U8(static_cast<std::uint32_t>(s.size()));
    Raw(s.data(), s.size());
  }
  // Chooses the narrowest tag that holds v: 100 gives tag 2 and one byte, 200 gives tag 3 and C8
  // 00, and 40000 gives tag 4 with four bytes.
  void Integer(std::int32_t v) {
    if (v >= -128 && v <= 127) {
      U8(2);
      U8(static_cast<std::uint32_t>(v));
    } else if (v >= -32768 && v <= 32767) {
      U8(3);
      U16(static_cast<std::uint32_t>(v));
    } else {
      U8(4);
      U32(static_cast<std::uint32_t>(v));
    }
  }
  void Boolean(bool v) { U8(v ? 9 : 8); }
  void Binary(const std::vector<std::uint8_t>& data) {
    U8(10);
    U32(static_cast<std::uint32_t>(data.size()));
    Raw(data.data(), data.size());
  }
  // Names the code page can hold go as single-byte text, others as UTF-8.
  void Text(const std::string& utf8) {
    const std::string narrow = cp1251::FromUtf8(utf8);
    // The round trip shows whether every character exists in the code page. Narrow text under 256
    // bytes goes as tag 6, longer narrow text as tag 12 with a 32-bit length, and anything else as
    // tag 20.
    if (cp1251::ToUtf8(narrow) == utf8) {
      if (narrow.size() < 256) {
        U8(6);
        ShortString(narrow);
      } else {
        U8(12);
        U32(static_cast<std::uint32_t>(narrow.size()));
        Raw(narrow.data(), narrow.size());
      }
    } else {
      U8(20);
      U32(static_cast<std::uint32_t>(utf8.size()));
      Raw(utf8.data(), utf8.size());
    }
  }

  std::vector<std::uint8_t> bytes;
};

// Writes one item as a list of name/value pairs closed by a zero. Picture.Data is omitted for an
// empty picture, so the reader leaves that entry's default picture in place.
void WriteEntry(Out& o, const Entry& e) {
  o.U8(1);
  o.ShortString("Name");
  o.Text(e.Name);
  o.ShortString("PatternHeight");
  o.Integer(e.PatternHeight);
  o.ShortString("PatternWidth");
  o.Integer(e.PatternWidth);
  if (!e.picture.Empty()) {
    o.ShortString("Picture.Data");
    o.Binary(EncodePictureData(e.picture.image));
  }
  o.ShortString("SkipHeight");
  o.Integer(e.SkipHeight);
  o.ShortString("SkipWidth");
  o.Integer(e.SkipWidth);
  o.ShortString("SystemMemory");
  o.Boolean(e.SystemMemory);
  o.ShortString("Transparent");
  o.Boolean(e.Transparent);
  o.ShortString("TransparentColor");
  // The colour goes out as a signed integer, so a system colour such as 0xFF000005 becomes
  // negative and takes the four-byte form.
  o.Integer(static_cast<std::int32_t>(e.TransparentColor));
  o.U8(0);
}

}  // namespace

std::vector<std::uint8_t> WriteLibrary(const Library& lib) {
  Out body;
  body.Raw("TPF0", 4);
  body.ShortString("TPictureCollectionComponent");
  // The root object gets an empty name, which the reader's identifier check accepts.
  body.ShortString("");
  body.ShortString("List.ColorTable");
  body.U8(10);
  body.U32(static_cast<std::uint32_t>(lib.color_table.size()));
  body.Raw(lib.color_table.data(), lib.color_table.size());
  body.ShortString("List");
  body.U8(14);
  for (const Entry& e : lib.entries) WriteEntry(body, e);
  body.U8(0);  // end of the collection
  body.U8(0);  // end of the root's properties
  body.U8(0);  // end of the root's children

  Out file;
  file.U8(0xFF);
  file.U16(10);
  file.Raw(kResourceName.data(), kResourceName.size());
  file.U8(0);
  file.U16(0x1030);  // moveable, pure
  file.U32(static_cast<std::uint32_t>(body.bytes.size()));
  file.Raw(body.bytes.data(), body.bytes.size());
  return std::move(file.bytes);
}

}  // namespace dxg
