// Pictures of an image library entry: the device-independent bitmap ("TDIB") as stored in the
// library file, decoded to 32-bit pixels, and the encoder the packer uses to write it back.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/dxg_errors.h"
#include "platform/types.h"

namespace dxg {

// Decoded pictures are capped so that a forged size field cannot demand gigabytes.
constexpr int kMaxPictureSide = 16384;
constexpr std::int64_t kMaxPicturePixels = 16 * 1024 * 1024;

struct Picture {
  // Empty for an entry without picture data or with a picture class we do not know.
  std::string class_name;
  int bit_count = 0;
  // Colour table of the bitmap as RGB(r, g, b) values, in file order.
  std::vector<platform::TColor> palette;
  // Opaque 0xFFRRGGBB pixels, rows top to bottom; none when decoded with Pixels::kSkip.
  platform::Image image;
  // The size the bitmap's header gives, kept also when the pixels were not decoded.
  int header_width = 0;
  int header_height = 0;

  bool HasPixels() const { return !image.Empty(); }
  bool Empty() const { return Width() <= 0 || Height() <= 0; }
  int Width() const { return HasPixels() ? image.width : header_width; }
  int Height() const { return HasPixels() ? image.height : header_height; }
};

// Whether a decode converts the pixel rows too. Without them every check of the bitmap still
// runs, so a picture read either way raises the same errors.
enum class Pixels { kDecode, kSkip };

// Decodes a bitmap without its 14-byte file header (header, masks, palette, rows). An empty
// span is an empty picture.
Picture DecodeDib(std::span<const std::uint8_t> data, Pixels pixels = Pixels::kDecode);

// Decodes the payload of `Picture.Data`: a short string with the class name, then the class's
// data. Unknown classes give an empty picture.
Picture DecodePictureData(std::span<const std::uint8_t> data, Pixels pixels = Pixels::kDecode);

// Encodes opaque pixels as the smallest lossless bitmap we write: 8 bits with a palette (RLE8
// when that is shorter) when the picture has at most 256 colours, else 24 bits. Bottom-up rows.
std::vector<std::uint8_t> EncodeDib(const platform::Image& image);

// `Picture.Data` for a "TDIB" holding `image`.
std::vector<std::uint8_t> EncodePictureData(const platform::Image& image);

// 256 slots of blue, green, red, reserved.
using ColorTable = std::array<std::uint8_t, 1024>;

// The shared palette: 16 fixed colours, then the colours of the pictures' palettes in order.
ColorTable MakeColorTable(std::span<const Picture* const> pictures);

}  // namespace dxg
