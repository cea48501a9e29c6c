// Hole punching: the opener asks the coordinator to introduce it to the member and probes the
// addresses the introduction gives; the member, told by the coordinator whom to expect, probes
// the opener's addresses for a while, so that each router has sent to the other before the
// other's probes arrive and lets them through.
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

class PunchedWay {
 public:
  // Introductions this peer probes back for at once; the oldest finished one makes room.
  static constexpr std::size_t kMaxPunches = 8;

  PunchedWay(const SessionState& s, const Listing& listing, Output& out)
      : s_(s), listing_(listing), out_(out) {}

  static coordinator_wire::Datagram Ask(const Reach& reach);
  // The coordinator's answer, in the direct way (where else) or this one (and now introduced):
  // the member's addresses join the candidates and probing starts.
  static void OnIntroduced(Reach& reach, const coordinator_wire::Datagram& d, Millis now);

  // The member's side: introduced to an opener, it probes the opener's addresses.
  void OnIntro(const coordinator_wire::Datagram& d, Millis now);
  void Step(Millis now);
  // Whether an incoming link from here came through a punch.
  bool Covers(const Endpoint& from) const;
  void Clear() { punches_.clear(); }

 private:
  struct Punch {
    std::uint32_t handle = 0;
    std::vector<Endpoint> to;
    Millis until = 0;
    Millis next = 0;
  };

  const SessionState& s_;
  const Listing& listing_;
  Output& out_;
  std::vector<Punch> punches_;
};

}  // namespace session::core
