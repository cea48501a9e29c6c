// Connection attempts at this peer's session port that have not completed their handshake. The
// transport has a fixed number of connection slots and would hold a half-open attempt for its
// whole time-out, so a flood of attempts (from one address or many forged ones) would leave none
// for an honest join. Here an attempt holds its slot only as long as an honest handshake takes,
// one address holds a few at once, and all together leave most slots to the members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/net/core/timing.h"

namespace session::core {

class Attempts {
 public:
  static constexpr std::size_t kPerAddress = 2;
  static constexpr std::size_t kAtOnce = 8;
  // An honest handshake is one round trip; this leaves room for a resent packet.
  static constexpr Millis kHoldMs = 1000;

  struct Attempt {
    std::uint64_t key = 0;  // the transport's name for it: unique while it lasts
    std::uint32_t ip = 0;
  };

  // The attempts half-open now; those to drop at once are returned: held past kHoldMs, past
  // kPerAddress of their address (the newest go; not on loopback, where every player of the
  // machine comes from), past kAtOnce in all (the oldest go). Attempts no longer listed have
  // completed or gone, and are forgotten.
  std::vector<std::uint64_t> Sweep(const std::vector<Attempt>& open, Millis now);

 private:
  struct Seen {
    std::uint32_t ip = 0;
    Millis since = 0;
    std::uint64_t order = 0;
  };
  std::map<std::uint64_t, Seen> seen_;
  std::uint64_t next_order_ = 0;
};

}  // namespace session::core
