// The coordinator's relay: the opener asks for one and binds its side with its token; the member,
// offered the relay, binds the other side. The link is opened to the relay's port once the relay
// says both sides are bound, and its traffic then passes through the coordinator.
#pragma once

#include <cstddef>
#include <vector>

#include "codecs/coordinator_wire.h"
#include "platform/net/core/output.h"
#include "platform/net/core/session_state.h"
#include "platform/net/core/timing.h"

namespace session::core {

class Listing;
struct Reach;

class RelayedWay {
 public:
  // Relays this peer binds to at once; the oldest bound or abandoned one makes room.
  static constexpr std::size_t kMaxBinds = 8;

  RelayedWay(const SessionState& s, const Listing& listing, Output& out)
      : s_(s), listing_(listing), out_(out) {}

  static coordinator_wire::Datagram Ask(const Reach& reach);
  // The coordinator's answer: the relay's port and this side's token; binding starts.
  void OnRelayed(Reach& reach, const coordinator_wire::Datagram& d, Millis now) const;
  void Bind(const Reach& reach) const;

  // The member's side: offered a relay, it binds to it until the relay says it is bound.
  void OnOffer(const coordinator_wire::Datagram& d, Millis now);
  void OnBound(const Endpoint& relay);
  // The opener's side, bound: its relay and token are kept like the member's.
  void Remember(const Reach& reach, Millis now);
  // A link still goes through `relay`: the binding is kept while it does, and bound again while
  // the link is `silent`.
  void Keep(const Endpoint& relay, bool silent, Millis now);
  void Step(Millis now);
  // Whether an incoming link from here came through a relay.
  bool Covers(const Endpoint& from) const;
  void Clear() { binds_.clear(); }

 private:
  void SendBind(const Endpoint& relay, std::uint64_t token) const;

  struct Binding {
    Endpoint relay;
    std::uint64_t token = 0;
    Millis until = 0;
    Millis next = 0;
    bool bound = false;
    Millis at = 0;
    Millis used = 0;  // when a link last went through it
  };

  const SessionState& s_;
  const Listing& listing_;
  Output& out_;
  std::vector<Binding> binds_;
};

}  // namespace session::core
