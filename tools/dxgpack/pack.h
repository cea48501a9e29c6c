// The image library packer: a manifest of entries plus a folder of PNGs become one library file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/dxg_reader.h"
#include "platform/types.h"

namespace dxgpack {

// A problem the artist must fix; the text names the manifest line where there is one.
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ManifestLine {
  int line = 0;
  std::string name;
  std::string source;
  int pattern_width = 0;
  int pattern_height = 0;
  int skip_width = 0;
  int skip_height = 0;
  bool transparent = false;
  platform::TColor key = 0;
  platform::TColor matte = 0;
  bool system_memory = false;
};

// Parses the manifest text; `where` prefixes every error ("menu.manifest").
std::vector<ManifestLine> ParseManifest(const std::string& text, const std::string& where);

// Flattens straight-alpha 0xAARRGGBB pixels into opaque ones: alpha below 128 becomes the key,
// the rest is blended over the matte. Without a key everything is blended over the matte.
platform::Image Flatten(const platform::Image& rgba, const ManifestLine& entry);

// Reads the manifest and its PNGs and returns the library's bytes.
std::vector<std::uint8_t> Pack(const std::filesystem::path& manifest,
                               const std::filesystem::path& images);

}  // namespace dxgpack
