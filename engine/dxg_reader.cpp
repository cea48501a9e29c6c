/*
 * Parses a library file from a byte span into a Library: a resource header, the four-byte
 * signature, then one streamed root object whose properties are walked tag by tag. StreamReader
 * consumes the bytes front to back through a single ByteReader, so each read method relies on the
 * previous one leaving the cursor just past its value. Only the root's `List.ColorTable` and
 * `List` properties are decoded. Every other property and every child object is skipped by its
 * tag, with nesting capped at kMaxDepth. Errors throw and leave whatever was read so far in the
 * Library, and ColorFromIdent is exported through the header as well as used for identifier
 * colours.
 */
#include "engine/dxg_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "codecs/cp1251.h"
#include "engine/dxg_bytes.h"

namespace dxg {
namespace {

using Reader = ByteReader<EReadError>;

// Nesting that deep is never written; refusing it keeps the recursion bounded.
constexpr int kMaxDepth = 32;

// Value tags that precede each property value; the writer emits the same numbers as literals.
// SkipValue must know the payload layout of every tag, since an unknown tag leaves no way to find
// where the next property starts.
enum Tag : std::uint8_t {
  kNull = 0,
  kList = 1,
  kInt8 = 2,
  kInt16 = 3,
  kInt32 = 4,
  kExtended = 5,
  kString = 6,
  kIdent = 7,
  kFalse = 8,
  kTrue = 9,
  kBinary = 10,
  kSet = 11,
  kLString = 12,
  kNil = 13,
  kCollection = 14,
  kSingle = 15,
  kCurrency = 16,
  kDate = 17,
  kWString = 18,
  kInt64 = 19,
  kUtf8String = 20,
};

// Folds only ASCII A–Z, so "list" equals "List" while bytes above 0x7F must match exactly.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
           };
           return lower(x) == lower(y);
         });
}

// Accepts a letter or underscore followed by letters, digits or underscores. The empty name
// passes, which the writer relies on because it gives the root object no name.
bool IsValidIdent(std::string_view s) {
  auto alpha = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (s.empty()) return true;
  if (!alpha(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(),
                     [&](unsigned char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// Rejects the length before any Take when it exceeds the unread bytes, so a corrupt length such as
// 0xFFFFFFFF throws kInvalidStream.
std::size_t Length32(Reader& r) {
  const std::uint32_t n = r.U32();
  if (n > r.Remaining()) throw EReadError(kInvalidStream);
  return n;
}

// Chooses one to four bytes by range; e.g. 0xE9 gives 0xC3 0xA9 (0xC0 | 3, 0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads little-endian units, and an odd trailing byte is ignored. A high surrogate followed by a
// low one combines, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone
// surrogate becomes U+FFFD, and the unit after an unpaired high surrogate is decoded on its own.
std::string Utf16ToUtf8(std::span<const std::uint8_t> b) {
  std::string out;
  const std::size_t n = b.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = b[2 * i] | (b[2 * i + 1] << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
      const char32_t lo = b[2 * i + 2] | (b[2 * i + 3] << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      } else {
        u = 0xFFFD;
      }
    } else if (u >= 0xD800 && u < 0xE000) {
      u = 0xFFFD;
    }
    AppendUtf8(out, u);
  }
  return out;
}

// One instance serves one Run over the whole file, so Position() values are offsets from the start
// of the file, which is what Entry::data_offset records.
class StreamReader {
 public:
  StreamReader(std::span<const std::uint8_t> bytes, Library& into, Pixels pixels)
      : r_(bytes, kInvalidStream), lib_(into), pixels_(pixels) {}

  // The header must be read first because its length depends on the resource name; the signature
  // check then fixes where the streamed object starts.
  void Run() {
    ReadResourceHeader();
    auto sig = r_.Take(4);
    if (std::memcmp(sig.data(), "TPF0", 4) != 0) throw EReadError(kInvalidStream);
    ReadObject(0, /*root=*/true);
  }

 private:
  // Peeks without consuming and checks the three leading bytes the writer emits. It then finds the
  // name's zero terminator within the first 79 bytes and skips the 3 header bytes, the name, its
  // terminator and the 6 bytes that follow: n + 10 in all. A 27-character name therefore skips 37
  // bytes, and the stored body size is not used.
  void ReadResourceHeader() {
    auto head = r_.PeekUpTo(79);
    if (head.size() < 3 || head[0] != 0xFF || head[1] != 10 || head[2] != 0) {
      throw EReadError(kInvalidStream);
    }
    const auto end = std::find(head.begin() + 3, head.end(), 0);
    // A name that fills the 79 bytes without its terminator cannot be located.
    if (end == head.end()) throw EReadError(kInvalidStream);
    const std::size_t n = static_cast<std::size_t>(end - (head.begin() + 3));
    r_.Skip(n + 10);
  }

  // Reads one object: an optional flag byte whose high nibble is 0xF0, followed by an integer when
  // its 2 bit is set; then a skipped class name, a validated component name, properties until an
  // empty name, and children until a zero byte. Only a call with root true writes into the
  // Library.
  void ReadObject(int depth, bool root) {
    if (depth > kMaxDepth) throw EReadError(kInvalidStream);
    const std::uint8_t prefix = r_.PeekU8();
    if ((prefix & 0xF0) == 0xF0) {
      r_.U8();
      if (prefix & 2) ReadInteger();
    }
    r_.ShortString();  // class name
    const std::string name = r_.ShortString();
    if (!IsValidIdent(name)) {
      throw EReadError("''" + cp1251::ToUtf8(name) + "'' is not a valid component name");
    }
    while (true) {
      const std::string path = r_.ShortString();
      if (path.empty()) break;
      // Paths match without regard to case, and below the root the same names are skipped like any
      // other property.
      if (root && SameText(path, "List.ColorTable")) {
        ReadColorTable();
      } else if (root && SameText(path, "List")) {
        ReadCollection();
      } else {
        // Passing depth + 1 makes nested lists inside a property count toward the same kMaxDepth
        // limit as child objects.
        SkipValue(depth + 1);
      }
    }
    // Child objects: the library holds none, but a stream that has some stays readable.
    while (r_.PeekU8() != 0) ReadObject(depth + 1, false);
    // Consumes the zero that closes the child list, leaving the cursor on the next sibling or the
    // parent's terminator.
    r_.U8();
  }

  void ReadColorTable() {
    // The table must be a binary value of exactly color_table.size() bytes; any other length
    // throws kInvalidProperty before anything is copied.
    if (r_.U8() != kBinary) throw EReadError(kInvalidProperty);
    if (r_.U32() != lib_.color_table.size()) throw EReadError(kInvalidProperty);
    auto b = r_.Take(lib_.color_table.size());
    std::copy(b.begin(), b.end(), lib_.color_table.begin());
    lib_.has_color_table = true;
  }

  void ReadCollection() {
    if (r_.U8() != kCollection) throw EReadError(kInvalidProperty);
    // Existing entries are dropped only when the collection has at least one item, so an empty
    // collection keeps them.
    if (r_.PeekU8() != 0) lib_.entries.clear();
    while (r_.PeekU8() != 0) {
      const std::uint8_t t = r_.PeekU8();
      // An item may carry a leading integer, which is read and discarded. The entry is appended
      // before its properties are read, so a failure midway leaves a partly filled entry in the
      // Library.
      if (t == kInt8 || t == kInt16 || t == kInt32) ReadInteger();
      lib_.entries.emplace_back();
      if (r_.U8() != kList) throw EReadError(kInvalidProperty);
      while (true) {
        const std::string path = r_.ShortString();
        if (path.empty()) break;
        ReadEntryProperty(lib_.entries.back(), path);
      }
    }
    r_.U8();
  }

  // Unknown names are skipped with SkipValue(1), so extra properties do not stop reading.
  void ReadEntryProperty(Entry& e, std::string_view path) {
    if (SameText(path, "Name")) {
      e.Name = ReadText();
    } else if (SameText(path, "PatternHeight")) {
      e.PatternHeight = ReadInteger();
    } else if (SameText(path, "PatternWidth")) {
      e.PatternWidth = ReadInteger();
    } else if (SameText(path, "SkipHeight")) {
      e.SkipHeight = ReadInteger();
    } else if (SameText(path, "SkipWidth")) {
      e.SkipWidth = ReadInteger();
    } else if (SameText(path, "SystemMemory")) {
      e.SystemMemory = ReadBoolean();
    } else if (SameText(path, "Transparent")) {
      e.Transparent = ReadBoolean();
    } else if (SameText(path, "TransparentColor")) {
      e.TransparentColor = ReadColor();
    } else if (SameText(path, "Picture.Data")) {
      if (r_.U8() != kBinary) throw EReadError(kInvalidProperty);
      const std::size_t size = Length32(r_);
      // The offset is taken after the length and before Take advances, so it points at the first
      // picture byte and the pixels can be reread from the file later.
      e.data_offset = r_.Position();
      e.data_size = size;
      e.picture = DecodePictureData(r_.Take(size), pixels_);
    } else {
      SkipValue(1);
    }
  }

  std::int32_t ReadInteger() { return IntegerOf(r_.U8()); }

  // Accepts only the three integer tags and sign-extends the short forms: tag 2 followed by byte
  // 0xFF gives -1, and any other tag throws kInvalidProperty.
  std::int32_t IntegerOf(std::uint8_t tag) {
    switch (tag) {
      case kInt8:
        return static_cast<std::int8_t>(r_.U8());
      case kInt16:
        return static_cast<std::int16_t>(r_.U16());
      case kInt32:
        return r_.I32();
      default:
        throw EReadError(kInvalidProperty);
    }
  }

  // Only the two boolean tags are booleans; anything else would leave its payload unread.
  bool ReadBoolean() {
    const std::uint8_t tag = r_.U8();
    if (tag != kTrue && tag != kFalse) throw EReadError(kInvalidProperty);
    return tag == kTrue;
  }

  // Returns UTF-8 for every text form. Short and long strings are converted from the single-byte
  // code page, wide strings from UTF-16, and UTF-8 strings are copied unchanged.
  std::string ReadText() {
    switch (r_.U8()) {
      case kString:
        return cp1251::ToUtf8(r_.ShortString());
      case kLString: {
        auto b = r_.Take(Length32(r_));
        return cp1251::ToUtf8(std::string(b.begin(), b.end()));
      }
      case kWString: {
        // Widening to 64 bits keeps units * 2 from wrapping before it is compared with the
        // remaining bytes.
        const std::uint64_t units = r_.U32();
        if (units * 2 > r_.Remaining()) throw EReadError(kInvalidStream);
        return Utf16ToUtf8(r_.Take(units * 2));
      }
      case kUtf8String: {
        auto b = r_.Take(Length32(r_));
        return std::string(b.begin(), b.end());
      }
      default:
        throw EReadError(kInvalidProperty);
    }
  }

  // Takes either a colour identifier from kNamedColors or an integer. A negative integer maps back
  // to its 32-bit pattern, so the -16777211 written for 0xFF000005 reads back as 0xFF000005.
  std::uint32_t ReadColor() {
    const std::uint8_t tag = r_.U8();
    if (tag == kIdent) {
      std::uint32_t v = 0;
      if (!ColorFromIdent(r_.ShortString(), v)) throw EReadError(kInvalidProperty);
      return v;
    }
    return static_cast<std::uint32_t>(IntegerOf(tag));
  }

  // Advances past one value without interpreting it. Lists, sets and collections loop until their
  // zero terminator, and each nested value raises depth, so very deep nesting throws instead of
  // recursing further.
  void SkipValue(int depth) {
    if (depth > kMaxDepth) throw EReadError(kInvalidStream);
    switch (r_.U8()) {
      case kNull:
      case kFalse:
      case kTrue:
      case kNil:
        return;
      case kList:
        while (r_.PeekU8() != 0) SkipValue(depth + 1);
        r_.U8();
        return;
      case kInt8:
        return r_.Skip(1);
      case kInt16:
        return r_.Skip(2);
      case kInt32:
      case kSingle:
        return r_.Skip(4);
      case kExtended:
        return r_.Skip(10);
      case kString:
      case kIdent:
        return r_.Skip(r_.U8());
      case kBinary:
      case kLString:
      case kUtf8String:
        return r_.Skip(Length32(r_));
      case kSet:
        while (true) {
          const std::uint8_t n = r_.U8();
          if (n == 0) return;
          r_.Skip(n);
        }
      case kCollection:
        // Mirrors ReadCollection: an optional integer, the item's list tag taken unchecked, then
        // name/value pairs until a zero length byte.
        while (r_.PeekU8() != 0) {
          const std::uint8_t t = r_.PeekU8();
          if (t == kInt8 || t == kInt16 || t == kInt32) SkipValue(depth + 1);
          r_.Skip(1);  // the item's list tag
          while (true) {
            const std::uint8_t n = r_.U8();
            if (n == 0) break;
            r_.Skip(n);
            SkipValue(depth + 1);
          }
        }
        r_.U8();
        return;
      case kCurrency:
      case kDate:
      case kInt64:
        return r_.Skip(8);
      case kWString: {
        const std::uint64_t units = r_.U32();
        if (units * 2 > r_.Remaining()) throw EReadError(kInvalidStream);
        return r_.Skip(units * 2);
      }
      default:
        throw EReadError(kInvalidStream);
    }
  }

  Reader r_;
  Library& lib_;
  Pixels pixels_;
};

struct NamedColor {
  std::string_view name;
  std::uint32_t value;
};

// Table searched by ColorFromIdent; the system entries combine kSystemColorBase with a colour
// number in the low byte.
constexpr NamedColor kNamedColors[] = {
    {"clBlack", 0x000000},
    {"clMaroon", 0x000080},
    {"clGreen", 0x008000},
    {"clOlive", 0x008080},
    {"clNavy", 0x800000},
    {"clPurple", 0x800080},
    {"clTeal", 0x808000},
    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},
    {"clLime", 0x00FF00},
    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},
    {"clFuchsia", 0xFF00FF},
    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0},
    {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},
    {"clMedGray", 0xA4A0A0},
    {"clNone", kClNone},
    {"clDefault", kClDefault},
    {"clScrollBar", kSystemColorBase | 0},
    {"clBackground", kSystemColorBase | 1},
    {"clActiveCaption", kSystemColorBase | 2},
    {"clInactiveCaption", kSystemColorBase | 3},
    {"clMenu", kSystemColorBase | 4},
    {"clWindow", kSystemColorBase | 5},
    {"clWindowFrame", kSystemColorBase | 6},
    {"clMenuText", kSystemColorBase | 7},
    {"clWindowText", kSystemColorBase | 8},
    {"clCaptionText", kSystemColorBase | 9},
    {"clActiveBorder", kSystemColorBase | 10},
    {"clInactiveBorder", kSystemColorBase | 11},
    {"clAppWorkSpace", kSystemColorBase | 12},
    {"clHighlight", kSystemColorBase | 13},
    {"clHighlightText", kSystemColorBase | 14},
    {"clBtnFace", kSystemColorBase | 15},
    {"clBtnShadow", kSystemColorBase | 16},
    {"clGrayText", kSystemColorBase | 17},
    {"clBtnText", kSystemColorBase | 18},
    {"clInactiveCaptionText", kSystemColorBase | 19},
    {"clBtnHighlight", kSystemColorBase | 20},
    {"cl3DDkShadow", kSystemColorBase | 21},
    {"cl3DLight", kSystemColorBase | 22},
    {"clInfoText", kSystemColorBase | 23},
    {"clInfoBk", kSystemColorBase | 24},
    {"clHotLight", kSystemColorBase | 26},
    {"clGradientActiveCaption", kSystemColorBase | 27},
    {"clGradientInactiveCaption", kSystemColorBase | 28},
    {"clMenuHighlight", kSystemColorBase | 29},
    {"clMenuBar", kSystemColorBase | 30},
};

}  // namespace

// Searches linearly in table order with ASCII-only case folding; on a miss `value` is left
// untouched and false is returned.
bool ColorFromIdent(std::string_view ident, std::uint32_t& value) {
  for (const auto& c : kNamedColors) {
    if (SameText(c.name, ident)) {
      value = c.value;
      return true;
    }
  }
  return false;
}

// Builds a one-off reader; any exception reaches the caller with `into` holding what was read
// before it.
void ReadLibrary(std::span<const std::uint8_t> bytes, Library& into, Pixels pixels) {
  StreamReader(bytes, into, pixels).Run();
}

}  // namespace dxg
