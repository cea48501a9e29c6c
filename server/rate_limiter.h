// Caps how often one client may do something: `per_window` times at once, then again as the
// window refills (one more every window / per_window). Clients are tracked in a table of fixed
// size, so memory stays the same however many addresses turn up.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

namespace world {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  // What one allowance covers: a client (an IPv4 address, an IPv6 /64), or a client's whole
  // network (an IPv4 /24, an IPv6 /48).
  enum class Tier { kClient, kNetwork };

  // `slots` clients are tracked at once (rounded up to a multiple of the set size).
  RateLimiter(std::size_t per_window, std::chrono::seconds window, std::size_t slots = 1 << 17,
              Tier tier = Tier::kClient);

  // Counts the attempt; false once the client (or its network) has used up its allowance.
  bool Allow(std::string_view address) { return Allow(address, Clock::now()); }
  bool Allow(std::string_view address, Clock::time_point now);

  // The bytes the limiter holds, fixed at construction.
  std::size_t MemoryBytes() const { return sizeof *this + slots_.capacity() * sizeof(Slot); }

 private:
  // A client's state is the time at which its allowance is whole again; a slot whose time has
  // passed holds nothing worth keeping and may be reused.
  struct Slot {
    std::uint64_t key = 0;  // 0: free
    std::int64_t full_at = 0;
  };
  static constexpr std::size_t kWays = 8;

  Tier tier_;
  std::int64_t interval_;  // Clock ticks one attempt uses up
  std::int64_t burst_;     // how far ahead of now full_at may run
  std::array<std::uint64_t, 2> seed_{};
  std::mutex mutex_;
  std::vector<Slot> slots_;
};

}  // namespace world
