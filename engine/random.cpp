#include "engine/random.h"

namespace engine {

int GameRandom::Below(int n) {
  if (n <= 0) return 0;
  const auto range = static_cast<std::uint64_t>(n);
  // Outputs below 2^64 mod n would favour the low values; they are drawn again.
  const std::uint64_t reject_below = (0 - range) % range;
  std::uint64_t x;
  do {
    x = rng_();
  } while (x < reject_below);
  return static_cast<int>(x % range);
}

}  // namespace engine
