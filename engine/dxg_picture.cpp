/*
 * Converts library bitmaps between their stored form and opaque 32-bit pixels, and builds the
 * shared colour table. Decoding checks bit count, compression and size before reading masks and
 * palette, then expands run-length streams or unpacks stored rows into palette indices, and
 * converts everything top to bottom. Pixels::kSkip returns only after the pixel bytes are taken,
 * so truncation throws either way. Encoding writes bottom-up rows as an 8-bit palette (run-length
 * coded when shorter) or as 24 bits.
 */
#include "engine/dxg_picture.h"

#include <algorithm>
#include <bit>
#include <string>
#include <unordered_map>

#include "engine/dxg_bytes.h"

namespace dxg {
namespace {

using Reader = ByteReader<EInvalidGraphic>;

std::uint32_t Opaque(int r, int g, int b) {
  return 0xFF000000u | (static_cast<std::uint32_t>(r) << 16) |
         (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

std::uint32_t OpaqueOf(platform::TColor c) {
  return Opaque(platform::RedOf(c), platform::GreenOf(c), platform::BlueOf(c));
}

// One colour channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  // shift is the lowest set bit of the mask and bits the width above it; e.g. 0x07E0 gives shift 5
  // and bits 6. A zero mask leaves bits 0, so the channel reads 0.
  explicit Channel(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    bits = std::bit_width(m >> shift);
  }
  // Wide channels keep their top 8 bits; narrow ones scale to 0–255, e.g. a 6-bit 32 gives 32 *
  // 255 / 63 = 129.
  int Of(std::uint32_t v) const {
    if (bits == 0) return 0;
    std::uint64_t c = (v & mask) >> shift;
    if (bits >= 8) return static_cast<int>(std::min<std::uint64_t>(c >> (bits - 8), 255));
    return static_cast<int>(c * 255 / ((1u << bits) - 1));
  }
};

// core marks the 12-byte form, whose 16-bit sizes cannot be negative and which has no compression,
// image size or colour count, so those stay 0.
struct DibHeader {
  bool core = false;
  std::int64_t width = 0;
  std::int64_t height = 0;
  int bit_count = 0;
  std::uint32_t compression = 0;
  std::uint32_t image_size = 0;
  std::uint32_t colors_used = 0;
};

DibHeader ReadHeader(Reader& r) {
  DibHeader h;
  // The header's own size selects its layout, 12 or 40 bytes; any other size is rejected, and
  // running out of bytes throws the same kDibInvalid.
  const std::uint32_t size = r.U32();
  if (size == 12) {
    h.core = true;
    h.width = r.U16();
    h.height = r.U16();
    r.U16();  // planes
    h.bit_count = r.U16();
  } else if (size == 40) {
    h.width = r.I32();
    h.height = r.I32();
    r.U16();  // planes
    h.bit_count = r.U16();
    h.compression = r.U32();
    h.image_size = r.U32();
    r.Skip(8);  // resolution
    h.colors_used = r.U32();
    r.U32();  // colours important
  } else {
    throw EInvalidGraphic(kDibInvalid);
  }
  return h;
}

// Indices of a run-length picture, rows in file order (first stored row first). Pixels the
// stream never reaches keep index 0, as a zero-filled bitmap would.
std::vector<std::uint8_t> DecodeRle(std::span<const std::uint8_t> s, int w, int h, bool rle4) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h, 0);
  std::int64_t x = 0, y = 0;
  // Pixels past the right edge or below the last row are counted but not stored, so a long run or
  // a delta cannot write outside the buffer.
  auto put = [&](std::uint8_t v) {
    if (x < w && y < h) out[static_cast<std::size_t>(y) * w + x] = v;
    ++x;
  };
  std::size_t p = 0;
  // Each step needs a whole count/value pair; a lone trailing byte is ignored, and decoding stops
  // once every row is done.
  while (p + 1 < s.size() && y < h) {
    const std::uint8_t count = s[p++];
    const std::uint8_t val = s[p++];
    if (count > 0) {
      // In RLE4 a run alternates high and low nibble, e.g. count 3 and 0x12 give 1, 2, 1.
      for (int k = 0; k < count; ++k) put(rle4 ? ((k & 1) ? (val & 15) : (val >> 4)) : val);
      continue;
    }
    if (val == 0) {  // end of line
      x = 0;
      ++y;
    } else if (val == 1) {  // end of bitmap
      break;
    } else if (val == 2) {  // delta
      if (p + 2 > s.size()) break;
      x += s[p++];
      y += s[p++];
    } else {  // literal pixels, padded to an even byte count
      // RLE4 literals pack two pixels per byte: 5 pixels take 3 bytes and, padded to even, advance
      // 4.
      const std::size_t bytes = rle4 ? (val + 1u) / 2 : val;
      if (p + bytes > s.size()) break;
      for (int k = 0; k < val; ++k) {
        const std::uint8_t b = s[p + (rle4 ? k / 2 : k)];
        put(rle4 ? ((k & 1) ? (b & 15) : (b >> 4)) : b);
      }
      p += bytes + (bytes & 1);
    }
  }
  return out;
}

// Unpacks one stored row of a bitmap with at most 8 bits per pixel into palette indices.
void UnpackIndices(std::span<const std::uint8_t> row, int bits, int w, std::uint8_t* out) {
  const int per_byte = 8 / bits;
  const int mask = (1 << bits) - 1;
  for (int x = 0; x < w; ++x) {
    // The leftmost pixel sits in the highest bits: at 4 bits x = 0 uses shift 4 and x = 1 shift 0.
    const int shift = 8 - bits * (x % per_byte + 1);
    out[x] = static_cast<std::uint8_t>((row[x / per_byte] >> shift) & mask);
  }
}

}  // namespace

Picture DecodeDib(std::span<const std::uint8_t> data, Pixels pixels) {
  Picture pic;
  pic.class_name = "TDIB";
  if (data.empty()) return pic;

  Reader r(data, kDibInvalid);
  const DibHeader h = ReadHeader(r);
  pic.bit_count = h.bit_count;
  switch (h.bit_count) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      throw EInvalidGraphic("Bitcount in invalid (" + std::to_string(h.bit_count) + ")");
  }
  // Compression 0 is plain rows, 1 and 2 run-length for 8 and 4 bits, 3 bit-field masks; anything
  // else, or a mismatched pair, is rejected.
  if (h.compression > 3 || (h.compression == 1 && h.bit_count != 8) ||
      (h.compression == 2 && h.bit_count != 4)) {
    throw EInvalidGraphic(kDibInvalid);
  }

  const bool top_down = h.height < 0;
  const std::int64_t w = h.width;
  // A negative height marks top-down rows. Both sides and their product are capped before any
  // buffer is sized from them.
  const std::int64_t hh = top_down ? -h.height : h.height;
  if (w < 0 || w > kMaxPictureSide || hh > kMaxPictureSide || w * hh > kMaxPicturePixels) {
    throw EInvalidGraphic(kDibInvalid);
  }

  std::uint32_t masks[3] = {0, 0, 0};
  // With bit fields the three masks follow the header, and 16 bits accept only 5-5-5 and 5-6-5;
  // otherwise 16 bits default to 5-5-5 and 32 bits to 8-8-8, ignoring the top byte.
  if (h.compression == 3) {
    for (auto& m : masks) m = r.U32();
    if (h.bit_count == 16) {
      const bool m555 = masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F;
      const bool m565 = masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F;
      if (!m555 && !m565) throw EInvalidGraphic(kPixelFormatInvalid);
    }
  } else if (h.bit_count == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (h.bit_count == 32) {
    masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
  }

  std::size_t colors = h.colors_used;
  // A count of 0 means the full table for the depth, e.g. 16 entries at 4 bits; at most 256 are
  // read, 3 bytes each in the core form, 4 otherwise, blue first.
  if (colors == 0 && h.bit_count <= 8) colors = std::size_t{1} << h.bit_count;
  colors = std::min<std::size_t>(colors, 256);
  const std::size_t entry = h.core ? 3 : 4;
  pic.palette.reserve(colors);
  for (std::size_t i = 0; i < colors; ++i) {
    auto e = r.Take(entry);
    pic.palette.push_back(platform::RGB(e[2], e[1], e[0]));
  }

  if (w == 0 || hh == 0) return pic;
  const int width = static_cast<int>(w);
  const int height = static_cast<int>(hh);
  pic.header_width = width;
  pic.header_height = height;

  // Rows in file order; flipped into screen order as they are stored into the image.
  std::vector<std::uint8_t> indices;
  std::span<const std::uint8_t> rows;
  std::size_t row_bytes = 0;
  if (h.compression == 1 || h.compression == 2) {
    // Taking image_size bytes before the kSkip return makes a short stream throw either way.
    const auto stream = r.Take(h.image_size);
    if (pixels == Pixels::kSkip) return pic;
    indices = DecodeRle(stream, width, height, h.compression == 2);
  } else {
    // Rows are padded to whole 32-bit words, e.g. 24 bits at width 5 gives (120 + 31) / 32 = 4
    // words, 16 bytes.
    row_bytes = static_cast<std::size_t>((h.bit_count * w + 31) / 32) * 4;
    if (row_bytes * height > r.Remaining()) throw EInvalidGraphic(kDibInvalid);
    rows = r.Take(row_bytes * height);
    if (pixels == Pixels::kSkip) return pic;
    if (h.bit_count <= 8) {
      indices.resize(static_cast<std::size_t>(width) * height);
      for (int y = 0; y < height; ++y) {
        UnpackIndices(rows.subspan(row_bytes * y, row_bytes), h.bit_count, width,
                      &indices[static_cast<std::size_t>(y) * width]);
      }
    }
  }

  pic.image.width = width;
  pic.image.height = height;
  pic.image.pixels.assign(static_cast<std::size_t>(width) * height, 0xFF000000u);
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
  for (int fy = 0; fy < height; ++fy) {
    // fy counts rows in file order; for bottom-up data file row 0 is screen row height - 1.
    const int y = top_down ? fy : height - 1 - fy;
    std::uint32_t* dst = &pic.image.pixels[static_cast<std::size_t>(y) * width];
    if (!indices.empty()) {
      const std::uint8_t* src = &indices[static_cast<std::size_t>(fy) * width];
      for (int x = 0; x < width; ++x) {
        // An index past the palette, e.g. 20 with 16 entries, becomes opaque black.
        dst[x] = src[x] < pic.palette.size() ? OpaqueOf(pic.palette[src[x]]) : 0xFF000000u;
      }
      continue;
    }
    const std::uint8_t* src = rows.data() + row_bytes * fy;
    for (int x = 0; x < width; ++x) {
      if (h.bit_count == 24) {
        const std::uint8_t* p = src + 3 * x;
        dst[x] = Opaque(p[2], p[1], p[0]);
        continue;
      }
      std::uint32_t v;
      if (h.bit_count == 16) {
        // 16- and 32-bit pixels are little-endian words split by the masks; bits outside them,
        // such as a 32-bit top byte under default masks, are dropped.
        v = src[2 * x] | (src[2 * x + 1] << 8);
      } else {
        const std::uint8_t* p = src + 4 * x;
        v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
      }
      dst[x] = Opaque(red.Of(v), green.Of(v), blue.Of(v));
    }
  }
  return pic;
}

Picture DecodePictureData(std::span<const std::uint8_t> data, Pixels pixels) {
  if (data.empty()) return {};
  ByteReader<EReadError> r(data, kInvalidStream);
  // A truncated name throws EReadError with kInvalidStream; another class yields a picture with
  // only its name set. The bitmap begins right after the name, at offset 5 for "TDIB".
  std::string class_name = r.ShortString();
  if (class_name != "TDIB") {
    Picture unknown;
    unknown.class_name = class_name;
    return unknown;
  }
  return DecodeDib(data.subspan(r.Position()), pixels);
}

namespace {

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(v & 255);
  out.push_back((v >> 8) & 255);
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

std::uint32_t Rgb24(std::uint32_t argb) { return argb & 0xFFFFFF; }

// Standard RLE8 of one row: runs of 2 and more, absolute mode for 3 and more unlike pixels.
void EncodeRle8Row(const std::uint8_t* row, int w, std::vector<std::uint8_t>& out) {
  auto run_at = [&](int i) {
    int n = 1;
    while (i + n < w && n < 255 && row[i + n] == row[i]) ++n;
    return n;
  };
  int i = 0;
  while (i < w) {
    const int run = run_at(i);
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    int j = i;
    while (j < w && j - i < 255 && run_at(j) < 2) ++j;
    const int len = j - i;
    if (len < 3) {
      for (int k = i; k < j; ++k) {
        out.push_back(1);
        out.push_back(row[k]);
      }
    } else {
      out.push_back(0);
      out.push_back(static_cast<std::uint8_t>(len));
      out.insert(out.end(), row + i, row + j);
      if (len & 1) out.push_back(0);
    }
    i = j;
  }
}

// Height is written positive, so the rows that follow are read bottom-up.
void PutInfoHeader(std::vector<std::uint8_t>& out, int w, int h, int bits,
                   std::uint32_t compression, std::uint32_t image_size, std::uint32_t colors) {
  PutU32(out, 40);
  PutU32(out, static_cast<std::uint32_t>(w));
  PutU32(out, static_cast<std::uint32_t>(h));
  PutU16(out, 1);
  PutU16(out, bits);
  PutU32(out, compression);
  PutU32(out, image_size);
  PutU32(out, 0);
  PutU32(out, 0);
  PutU32(out, colors);
  PutU32(out, 0);
}

}  // namespace

std::vector<std::uint8_t> EncodeDib(const platform::Image& image) {
  const int w = image.width, h = image.height;
  std::vector<std::uint8_t> out;
  if (image.Empty()) return out;

  std::vector<std::uint32_t> palette;
  std::unordered_map<std::uint32_t, std::uint8_t> index_of;
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(w) * h);
  bool paletted = true;
  // Colours get indices by first appearance, alpha dropped; a 257th distinct colour ends the
  // search and the picture goes out at 24 bits.
  for (std::size_t i = 0; i < image.pixels.size() && paletted; ++i) {
    const std::uint32_t c = Rgb24(image.pixels[i]);
    auto it = index_of.find(c);
    if (it == index_of.end()) {
      if (palette.size() == 256) {
        paletted = false;
        break;
      }
      it = index_of.emplace(c, static_cast<std::uint8_t>(palette.size())).first;
      palette.push_back(c);
    }
    indices[i] = it->second;
  }

  if (paletted) {
    const std::size_t row_bytes = (static_cast<std::size_t>(w) + 3) / 4 * 4;
    std::vector<std::uint8_t> rle;
    // Rows go bottom to top, each ending in end of line (0, 0), except the top row, which ends in
    // end of bitmap (0, 1).
    for (int y = h - 1; y >= 0; --y) {
      EncodeRle8Row(&indices[static_cast<std::size_t>(y) * w], w, rle);
      rle.push_back(0);
      rle.push_back(y == 0 ? 1 : 0);
    }
    // Run-length data is kept only when strictly shorter than the padded plain rows.
    const bool use_rle = rle.size() < row_bytes * h;
    const std::size_t size = use_rle ? rle.size() : row_bytes * h;
    PutInfoHeader(out, w, h, 8, use_rle ? 1 : 0, static_cast<std::uint32_t>(size),
                  static_cast<std::uint32_t>(palette.size()));
    for (std::uint32_t c : palette) PutU32(out, c);  // blue, green, red, 0
    if (use_rle) {
      out.insert(out.end(), rle.begin(), rle.end());
    } else {
      for (int y = h - 1; y >= 0; --y) {
        const std::uint8_t* row = &indices[static_cast<std::size_t>(y) * w];
        out.insert(out.end(), row, row + w);
        out.resize(out.size() + (row_bytes - w), 0);
      }
    }
    return out;
  }

  // 3 bytes per pixel, padded to 4, e.g. width 5 gives 15 rounded to 16.
  const std::size_t row_bytes = (static_cast<std::size_t>(w) * 3 + 3) / 4 * 4;
  PutInfoHeader(out, w, h, 24, 0, static_cast<std::uint32_t>(row_bytes * h), 0);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = image.At(x, y);
      out.push_back(c & 255);
      out.push_back((c >> 8) & 255);
      out.push_back((c >> 16) & 255);
    }
    out.resize(out.size() + (row_bytes - static_cast<std::size_t>(w) * 3), 0);
  }
  return out;
}

std::vector<std::uint8_t> EncodePictureData(const platform::Image& image) {
  std::vector<std::uint8_t> out = {4, 'T', 'D', 'I', 'B'};
  const auto dib = EncodeDib(image);
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

ColorTable MakeColorTable(std::span<const Picture* const> pictures) {
  ColorTable table{};
  std::array<bool, 256> used{};
  auto set = [&](int slot, platform::TColor c) {
    table[slot * 4] = platform::BlueOf(c);
    table[slot * 4 + 1] = platform::GreenOf(c);
    table[slot * 4 + 2] = platform::RedOf(c);
    used[slot] = true;
  };
  using platform::RGB;
  const std::pair<int, platform::TColor> fixed[] = {
      {0, RGB(0, 0, 0)},        {1, RGB(128, 0, 0)},     {2, RGB(0, 128, 0)},
      {3, RGB(128, 128, 0)},    {4, RGB(0, 0, 128)},     {5, RGB(128, 0, 128)},
      {6, RGB(0, 128, 128)},    {7, RGB(192, 192, 192)}, {248, RGB(128, 128, 128)},
      {249, RGB(255, 0, 0)},    {250, RGB(0, 255, 0)},   {251, RGB(255, 255, 0)},
      {252, RGB(0, 0, 255)},    {253, RGB(255, 0, 255)}, {254, RGB(0, 255, 255)},
      {255, RGB(255, 255, 255)}};
  for (const auto& [slot, c] : fixed) set(slot, c);
  int used_count = 16;

  // A linear search over used slots, so a colour already placed, fixed or from an earlier picture,
  // is never stored twice.
  auto holds = [&](platform::TColor c) {
    for (int s = 0; s < 256; ++s) {
      if (used[s] && table[s * 4] == platform::BlueOf(c) &&
          table[s * 4 + 1] == platform::GreenOf(c) && table[s * 4 + 2] == platform::RedOf(c)) {
        return true;
      }
    }
    return false;
  };
  for (const Picture* pic : pictures) {
    if (pic == nullptr || pic->Empty()) continue;
    // A bitmap of 8 bits or less carries a full 256-slot table, zero beyond its own colours.
    std::vector<platform::TColor> colors = pic->palette;
    // The padding black matches slot 0, so it takes no new slot.
    if (pic->class_name == "TDIB" && pic->bit_count <= 8) colors.resize(256, 0);
    for (platform::TColor c : colors) {
      // Returning at 256 means the free-slot scan below always finds a slot, filled lowest first.
      if (used_count == 256) return table;
      if (holds(c)) continue;
      int slot = 0;
      while (used[slot]) ++slot;
      set(slot, c);
      ++used_count;
    }
  }
  return table;
}

}  // namespace dxg
