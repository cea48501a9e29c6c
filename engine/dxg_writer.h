// Writer of image library files, the exact inverse of the reader: the packer builds the game's
// two libraries with it and the tests build their fixtures with it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/dxg_reader.h"

namespace dxg {

// Serialises `lib`: the resource header, "TPF0", the root object with `List.ColorTable` first,
// then `List` with every entry's properties. Pictures are encoded afresh from their pixels.
std::vector<std::uint8_t> WriteLibrary(const Library& lib);

}  // namespace dxg
