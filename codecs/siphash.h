// SipHash-2-4: a keyed hash whose outputs nobody can steer without the key (hash-table seeds,
// stateless cookies, the coordinator's seal on what it tells a member).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace siphash {

namespace detail {
inline std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
}  // namespace detail

inline std::uint64_t Hash(const std::array<std::uint64_t, 2>& k, std::string_view data) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k[0], v1 = 0x646f72616e646f6dULL ^ k[1];
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k[0], v3 = 0x7465646279746573ULL ^ k[1];
  auto round = [&] {
    v0 += v1, v1 = detail::Rotl(v1, 13), v1 ^= v0, v0 = detail::Rotl(v0, 32);
    v2 += v3, v3 = detail::Rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = detail::Rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = detail::Rotl(v1, 17), v1 ^= v2, v2 = detail::Rotl(v2, 32);
  };
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t whole = data.size() - data.size() % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int j = 7; j >= 0; --j) m = m << 8 | in[i + j];
    v3 ^= m, round(), round(), v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(data.size()) << 56;
  for (std::size_t j = 0; j < data.size() % 8; ++j) last |= std::uint64_t{in[whole + j]} << (8 * j);
  v3 ^= last, round(), round(), v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace siphash
