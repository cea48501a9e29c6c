/*
 * Sweep rebuilds the remembered set from the attempts listed now and ranks them oldest first. It
 * then drops attempts held too long, then those past the limit for one address, then those past
 * the limit overall. Every dropped key is also forgotten.
 */
#include "platform/net/core/attempts.h"

#include <algorithm>

namespace session::core {

std::vector<std::uint64_t> Attempts::Sweep(const std::vector<Attempt>& open, Millis now) {
  std::map<std::uint64_t, Seen> still;
  for (const Attempt& a : open) {
    auto it = seen_.find(a.key);
    // A key keeps its first sighting only while it comes from the same address; otherwise it
    // starts afresh at now with a new order.
    still[a.key] =
        it != seen_.end() && it->second.ip == a.ip ? it->second : Seen{a.ip, now, next_order_++};
  }
  seen_ = std::move(still);

  std::vector<std::uint64_t> drop;
  std::vector<std::pair<std::uint64_t, const Seen*>> kept;  // oldest first
  for (const auto& [key, seen] : seen_) kept.emplace_back(key, &seen);
  std::sort(kept.begin(), kept.end(),
            [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
  std::map<std::uint32_t, std::size_t> per_address;
  std::erase_if(kept, [&](const auto& k) {
    // Players on one machine all come from loopback: no address cap there.
    const bool local = (k.second->ip >> 24) == 127;
    const bool go =
        now - k.second->since > kHoldMs || (!local && ++per_address[k.second->ip] > kPerAddress);
    if (go) drop.push_back(k.first);
    return go;
  });
  // What is left is oldest first, so 11 left drops the first 3 and keeps the newest 8.
  for (std::size_t i = 0; i + kAtOnce < kept.size(); ++i) drop.push_back(kept[i].first);
  for (std::uint64_t key : drop) seen_.erase(key);
  return drop;
}

}  // namespace session::core
