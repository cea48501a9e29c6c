#include "server/rate_limiter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "codecs/siphash.h"
#include "server/client_address.h"
#include "server/random_bytes.h"

namespace world {

RateLimiter::RateLimiter(std::size_t per_window, std::chrono::seconds window, std::size_t slots,
                         Tier tier)
    : tier_(tier) {
  const std::int64_t span = std::chrono::duration_cast<Clock::duration>(window).count();
  const auto allowed = static_cast<std::int64_t>(std::max<std::size_t>(per_window, 1));
  interval_ = std::max<std::int64_t>(span / allowed, 1);
  burst_ = interval_ * (allowed - 1);
  RandomBytes(reinterpret_cast<std::uint8_t*>(seed_.data()), sizeof seed_);
  const std::size_t sets = std::max<std::size_t>((slots + kWays - 1) / kWays, 1);
  slots_.resize(sets * kWays);
}

bool RateLimiter::Allow(std::string_view address, Clock::time_point when) {
  const std::uint64_t hash =
      siphash::Hash(seed_, tier_ == Tier::kClient ? LimitKey(address) : "n" + NetworkOf(address));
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
