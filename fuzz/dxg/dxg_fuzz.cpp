// Any byte sequence must read as entries or one of the format's errors: never a crash, a read
// past the buffer or an allocation sized by a forged length.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "engine/dxg_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dxg::Library lib;
  try {
    dxg::ReadLibrary({data, size}, lib);
  } catch (const dxg::EReadError&) {
  } catch (const dxg::EInvalidGraphic&) {
  }
  // Whatever was read must be self-consistent.
  for (const dxg::Entry& e : lib.entries) {
    const auto& img = e.picture.image;
    if (!img.Empty() && img.pixels.size() != static_cast<std::size_t>(img.width) * img.height) {
      std::terminate();
    }
  }
  return 0;
}
