// Unpredictable bytes for tokens, keys and hash seeds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace world {

// Fills `out` from the kernel's generator; throws std::runtime_error when it cannot.
void RandomBytes(std::uint8_t* out, std::size_t size);

}  // namespace world
