// The game's one random generator. Its draws are the same on every build: the generator is the
// standard's exactly specified 64-bit Mersenne twister, and Random(n) maps its outputs to
// 0 .. n - 1 here, by rejection, rather than through a library's distribution, whose mapping the
// standard leaves open. A replay of a game therefore plays the same wherever it is verified.
#pragma once

#include <cstdint>
#include <random>

namespace engine {

class GameRandom {
 public:
  void Seed(std::uint64_t seed) { rng_.seed(seed); }
  // 0 .. n - 1, uniform; 0 for n below 1.
  int Below(int n);
  // A raw 64-bit output, for seeds.
  std::uint64_t Next() { return rng_(); }

 private:
  std::mt19937_64 rng_;
};

}  // namespace engine
