/*
 * Turns a text manifest and a folder of PNGs into the bytes of one image library. Pack reads the
 * manifest, and ParseManifest checks each line into a ManifestLine. Each line's PNG is loaded as
 * 0xAARRGGBB pixels, made opaque by Flatten, and set into an entry with that line's pattern, skip,
 * key and memory settings. The shared colour table is built from every picture after an encode and
 * decode round trip, and the library is serialized last. Every problem is thrown as a PackError
 * that names the manifest file and, where there is one, the line.
 */
#include "tools/dxgpack/pack.h"

#include <SDL.h>
#include <SDL_image.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/dxg_writer.h"

namespace dxgpack {
namespace {

// Accepts the whole field only as decimal digits: "12" gives 12, while "12px", "-1", an empty
// field and values too large for int are errors naming the field and line.
int ParseInt(const std::string& field, const std::string& what, const std::string& where) {
  int v = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || end != field.data() + field.size() || v < 0) {
    throw PackError(where + ": " + what + " must be a whole number 0 or more, not '" + field + "'");
  }
  return v;
}

// "#1A2B3C" gives red 0x1A, green 0x2B and blue 0x3C; any other length, a missing '#' or a non-hex
// digit is an error.
platform::TColor ParseColor(const std::string& field, const std::string& what,
                            const std::string& where) {
  unsigned v = 0;
  if (field.size() == 7 && field[0] == '#') {
    auto [end, ec] = std::from_chars(field.data() + 1, field.data() + 7, v, 16);
    if (ec == std::errc() && end == field.data() + 7) {
      return platform::RGB((v >> 16) & 255, (v >> 8) & 255, v & 255);
    }
  }
  throw PackError(where + ": " + what + " must be #RRGGBB, not '" + field + "'");
}

// Converts to ARGB8888 so each pixel is one 32-bit 0xAARRGGBB word, copied row by row because the
// surface's pitch may be wider than width * 4 bytes.
platform::Image LoadPng(const std::filesystem::path& path, const std::string& where) {
  SDL_Surface* loaded = IMG_Load(path.string().c_str());
  if (loaded == nullptr) {
    throw PackError(where + ": cannot read " + path.string() + ": " + IMG_GetError());
  }
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  if (argb == nullptr) {
    throw PackError(where + ": cannot convert " + path.string() + ": " + SDL_GetError());
  }
  platform::Image img;
  img.width = argb->w;
  img.height = argb->h;
  img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
  SDL_LockSurface(argb);
  for (int y = 0; y < img.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(argb->pixels) + y * argb->pitch;
    std::memcpy(&img.pixels[static_cast<std::size_t>(y) * img.width], row,
                static_cast<std::size_t>(img.width) * 4);
  }
  SDL_UnlockSurface(argb);
  SDL_FreeSurface(argb);
  return img;
}

}  // namespace

std::vector<ManifestLine> ParseManifest(const std::string& text, const std::string& where) {
  std::vector<ManifestLine> out;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  // Every line is counted, blank and comment lines too, so error positions match the file.
  while (std::getline(in, raw)) {
    ++number;
    // '#' opens a comment, except as the key and matte fields, where it opens a colour.
    std::istringstream fields(raw);
    std::vector<std::string> f;
    for (std::string s; fields >> s;) {
      // A '#' token can only be the seventh or eighth field (key, matte) as a colour; anywhere
      // else it drops the rest of the line, so "a b 1 1 0 0 #FF00FF #000000 0 # note" keeps both
      // colours and loses the note.
      if (s[0] == '#' && f.size() != 6 && f.size() != 7) break;
      f.push_back(s);
    }
    // Blank and comment-only lines are skipped.
    if (f.empty()) continue;
    const std::string at = where + ":" + std::to_string(number);
    if (f.size() != 9) {
      throw PackError(at +
                      ": expected 9 fields (name source patternWidth patternHeight "
                      "skipWidth skipHeight key matte systemMemory), found " +
                      std::to_string(f.size()));
    }
    ManifestLine e;
    e.line = number;
    e.name = f[0];
    e.source = f[1];
    e.pattern_width = ParseInt(f[2], "patternWidth", at);
    e.pattern_height = ParseInt(f[3], "patternHeight", at);
    e.skip_width = ParseInt(f[4], "skipWidth", at);
    e.skip_height = ParseInt(f[5], "skipHeight", at);
    // A key of "-" means no transparency, and key stays 0.
    e.transparent = f[6] != "-";
    if (e.transparent) e.key = ParseColor(f[6], "key", at);
    e.matte = ParseColor(f[7], "matte", at);
    if (f[8] != "0" && f[8] != "1") throw PackError(at + ": systemMemory must be 0 or 1");
    e.system_memory = f[8] == "1";
    // Slashes, "." and ".." are refused, so Pack's images / (source + ".png") names a file
    // directly in the images folder.
    if (e.source.find('/') != std::string::npos || e.source == "." || e.source == "..") {
      throw PackError(at + ": source must be a file name inside the images folder");
    }
    out.push_back(e);
  }
  return out;
}

platform::Image Flatten(const platform::Image& rgba, const ManifestLine& entry) {
  platform::Image out = rgba;
  const int kr = platform::RedOf(entry.key), kg = platform::GreenOf(entry.key),
            kb = platform::BlueOf(entry.key);
  const int mr = platform::RedOf(entry.matte), mg = platform::GreenOf(entry.matte),
            mb = platform::BlueOf(entry.matte);
  // Rounds to nearest: colour 200 at alpha 128 over matte 0 gives (25600 + 127) / 255 = 100, and
  // alpha 255 returns the colour unchanged.
  auto blend = [](int c, int m, int a) { return (c * a + m * (255 - a) + 127) / 255; };
  for (std::uint32_t& p : out.pixels) {
    const int a = p >> 24;
    int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    // Alpha 128 and up is blended rather than keyed, so a half-covered edge pixel stays visible.
    if (entry.transparent && a < 128) {
      r = kr, g = kg, b = kb;
    } else {
      r = blend(r, mr, a), g = blend(g, mg, a), b = blend(b, mb, a);
      // An opaque pixel that lands on the key would turn into a hole: nudge it off by one.
      if (entry.transparent && r == kr && g == kg && b == kb) b ^= 1;
    }
    // Every output pixel is opaque; transparency survives only as the exact key colour.
    p = 0xFF000000u | (static_cast<std::uint32_t>(r) << 16) | (g << 8) | b;
  }
  return out;
}

std::vector<std::uint8_t> Pack(const std::filesystem::path& manifest,
                               const std::filesystem::path& images) {
  std::ifstream in(manifest, std::ios::binary);
  if (!in) throw PackError("cannot open manifest " + manifest.string());
  std::stringstream text;
  text << in.rdbuf();
  // Errors name the manifest by file name alone, as in "menu.manifest:12".
  const std::string where = manifest.filename().string();
  const auto lines = ParseManifest(text.str(), where);

  dxg::Library lib;
  std::vector<dxg::Picture> as_read;
  for (const ManifestLine& line : lines) {
    const std::string at = where + ":" + std::to_string(line.line);
    dxg::Entry e;
    e.Name = line.name;
    e.picture.class_name = "TDIB";
    // Each entry's picture is stored as a TDIB holding the flattened image.
    e.picture.image = Flatten(LoadPng(images / (line.source + ".png"), at), line);
    if (e.picture.image.Empty()) throw PackError(at + ": " + line.source + ".png is empty");
    e.PatternWidth = line.pattern_width;
    e.PatternHeight = line.pattern_height;
    e.SkipWidth = line.skip_width;
    e.SkipHeight = line.skip_height;
    e.SystemMemory = line.system_memory;
    e.Transparent = line.transparent;
    e.TransparentColor = line.key;
    // The shared palette is made from the pictures as the game will read them.
    as_read.push_back(dxg::DecodePictureData(dxg::EncodePictureData(e.picture.image)));
    lib.entries.push_back(std::move(e));
  }
  // as_read is complete before pointers into it are taken, so no later push_back can move the
  // pictures they point to.
  std::vector<const dxg::Picture*> pics;
  for (const auto& p : as_read) pics.push_back(&p);
  lib.color_table = dxg::MakeColorTable(pics);
  return dxg::WriteLibrary(lib);
}

}  // namespace dxgpack
