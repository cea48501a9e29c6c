// Reader of image library files (".dxg"): a resource header, then one streamed component holding
// the picture collection. Any byte sequence gives entries or one of the format's errors.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/dxg_picture.h"

namespace dxg {

// 0xFF0000nn: system colour number nn of the display.
constexpr std::uint32_t kSystemColorBase = 0xFF000000u;
constexpr std::uint32_t kClNone = 0x1FFFFFFF;
constexpr std::uint32_t kClDefault = 0x20000000;

// One entry as stored, with the defaults a new entry has before its properties are read.
struct Entry {
  std::string Name;  // UTF-8
  Picture picture;
  // Where the bytes of `Picture.Data` lie in the file, so its pixels can be decoded later.
  std::size_t data_offset = 0;
  std::size_t data_size = 0;
  int PatternHeight = 0;
  int PatternWidth = 0;
  int SkipHeight = 0;
  int SkipWidth = 0;
  bool SystemMemory = false;
  bool Transparent = true;
  std::uint32_t TransparentColor = 0;
};

struct Library {
  bool has_color_table = false;
  ColorTable color_table{};
  std::vector<Entry> entries;
};

// Reads a whole library file into `into`, appending entries as they are read. Throws EReadError
// or EInvalidGraphic; whatever was read before the error stays in `into`. With Pixels::kSkip
// the pictures are checked whole but keep only their size, class and palette.
void ReadLibrary(std::span<const std::uint8_t> bytes, Library& into,
                 Pixels pixels = Pixels::kDecode);

// The value of a colour identifier ("clRed", "clBtnFace"), compared without regard to case.
bool ColorFromIdent(std::string_view ident, std::uint32_t& value);

}  // namespace dxg
