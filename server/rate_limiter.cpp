#include "server/rate_limiter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "server/client_address.h"
#include "server/random_bytes.h"

namespace world {
namespace {

std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-2-4 with a secret seed, so nobody can pick addresses that crowd one set.
std::uint64_t SipHash(const std::array<std::uint64_t, 2>& k, std::string_view data) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k[0], v1 = 0x646f72616e646f6dULL ^ k[1];
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k[0], v3 = 0x7465646279746573ULL ^ k[1];
  auto round = [&] {
    v0 += v1, v1 = Rotl(v1, 13), v1 ^= v0, v0 = Rotl(v0, 32);
    v2 += v3, v3 = Rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = Rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = Rotl(v1, 17), v1 ^= v2, v2 = Rotl(v2, 32);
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

}  // namespace

RateLimiter::RateLimiter(std::size_t per_window, std::chrono::seconds window, std::size_t slots) {
  const std::int64_t span = std::chrono::duration_cast<Clock::duration>(window).count();
  const auto allowed = static_cast<std::int64_t>(std::max<std::size_t>(per_window, 1));
  interval_ = std::max<std::int64_t>(span / allowed, 1);
  burst_ = interval_ * (allowed - 1);
  RandomBytes(reinterpret_cast<std::uint8_t*>(seed_.data()), sizeof seed_);
  const std::size_t sets = std::max<std::size_t>((slots + kWays - 1) / kWays, 1);
  slots_.resize(sets * kWays);
}

bool RateLimiter::Allow(std::string_view address, Clock::time_point when) {
  const std::uint64_t hash = SipHash(seed_, LimitKey(address));
  const std::uint64_t key = hash == 0 ? 1 : hash;
  const std::int64_t now = when.time_since_epoch().count();
  const std::size_t sets = slots_.size() / kWays;
  std::lock_guard lock(mutex_);
  Slot* set = &slots_[(hash >> 32) % sets * kWays];
  Slot* slot = nullptr;
  for (std::size_t i = 0; i < kWays && !slot; ++i) {
    if (set[i].key == key) slot = &set[i];
  }
  if (!slot) {
    // The slot nearest to holding nothing: a free or idle one if there is any. When every
    // client of the set is still counting, the one forgotten gets a fresh allowance: a flood of
    // addresses can loosen the limit but never shut out anyone.
    slot = std::min_element(set, set + kWays,
                            [](const Slot& a, const Slot& b) { return a.full_at < b.full_at; });
    *slot = Slot{key, 0};
  }
  const std::int64_t from = std::max(slot->full_at, now);
  if (from - now > burst_) return false;
  slot->full_at = from + interval_;
  return true;
}

}  // namespace world
