/*
 * Carries the relay way on both sides. The opener asks for a relay, OnRelayed stores the relay
 * address and token in the Reach, and Bind sends the token there on each probe step. The member
 * keeps up to kMaxBinds bindings from offers, resending each bind every kProbeEveryMs until
 * OnBound marks it or kRelayBindMs passes. Keep refreshes a binding while a link uses it and
 * rebinds while that link is silent. Step drops any binding unused for kWayMemoryMs, and Covers
 * tells Reaches::WayOf that a link came through a relay.
 */
#include "platform/net/core/relayed.h"

#include <algorithm>

#include "platform/net/core/listing.h"
#include "platform/net/core/reach.h"

namespace session::core {

using coordinator_wire::Datagram;
using coordinator_wire::Kind;

Datagram RelayedWay::Ask(const Reach& reach) {
  Datagram d;
  d.kind = Kind::kRelay;
  d.target = reach.handle;
  return d;
}

void RelayedWay::OnRelayed(Reach& reach, const Datagram& d, Millis now) const {
  reach.answered = true;
  // The relay sits at the coordinator's address on the port given. next_probe set to now makes the
  // first bind go out on the next step.
  reach.relay = listing_.At(d.relay_port);
  reach.relay_token = d.token;
  reach.deadline = now + kRelayMs;
  reach.next_probe = now;
}

void RelayedWay::Bind(const Reach& reach) const { SendBind(reach.relay, reach.relay_token); }

void RelayedWay::SendBind(const Endpoint& relay, std::uint64_t token) const {
  Datagram d;
  d.kind = Kind::kRelayBind;
  d.token = token;
  out_.Datagram(relay, d);
}

void RelayedWay::OnOffer(const Datagram& d, Millis now) {
  // Offers for another session, or before listing, are ignored.
  if (!listing_.Listed() || d.session != listing_.Session()) return;
  const Endpoint relay = listing_.At(d.relay_port);
  auto it = std::find_if(binds_.begin(), binds_.end(),
                         [&](const Binding& b) { return b.relay == relay; });
  if (it == binds_.end() && binds_.size() >= kMaxBinds) {
    // Full: the oldest that is bound or has given up goes.
    it = std::min_element(binds_.begin(), binds_.end(),
                          [](const Binding& a, const Binding& b) { return After(b.at, a.at); });
    // The entry with the earliest `at` goes. It is kept, and the offer dropped, only while it is
    // unbound and still within its binding window.
    if (!it->bound && !After(now, it->until)) return;
    it->bound = false;
  } else if (it == binds_.end()) {
    it = binds_.insert(binds_.end(), Binding{});
  }
  it->relay = relay;
  it->bound = false;
  it->token = d.token;
  // The member resends binds until kRelayBindMs has passed or the relay confirms.
  it->until = now + kRelayBindMs;
  it->next = now;
  it->at = now;
  it->used = now;
}

void RelayedWay::Remember(const Reach& reach, Millis now) {
  auto it = std::find_if(binds_.begin(), binds_.end(),
                         [&](const Binding& b) { return b.relay == reach.relay; });
  if (it == binds_.end()) it = binds_.insert(binds_.end(), Binding{});
  it->relay = reach.relay;
  it->token = reach.relay_token;
  it->bound = true;
  // Already bound, and with `until` at now, Step never resends for it. `used` starts its memory
  // clock.
  it->until = now;
  it->next = now;
  it->at = now;
  it->used = now;
}

void RelayedWay::Keep(const Endpoint& relay, bool silent, Millis now) {
  for (Binding& b : binds_) {
    if (!(b.relay == relay)) continue;
    b.used = now;
    // A rebind goes only while the link is silent, at most once per kRebindEveryMs.
    if (!silent || !Due(now, b.next)) continue;
    b.next = now + kRebindEveryMs;
    SendBind(b.relay, b.token);
  }
}

void RelayedWay::OnBound(const Endpoint& relay) {
  for (Binding& b : binds_)
    if (b.relay == relay) b.bound = true;
}

void RelayedWay::Step(Millis now) {
  for (Binding& b : binds_) {
    if (b.bound || After(now, b.until) || !Due(now, b.next)) continue;
    b.next = now + kProbeEveryMs;
    SendBind(b.relay, b.token);
  }
  // Bound or not, a binding goes once no link has used it for kWayMemoryMs.
  std::erase_if(binds_, [&](const Binding& b) { return now - b.used > kWayMemoryMs; });
}

bool RelayedWay::Covers(const Endpoint& from) const {
  return std::any_of(binds_.begin(), binds_.end(),
                     [&](const Binding& b) { return b.relay == from; });
}

}  // namespace session::core
