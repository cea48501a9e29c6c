// The direct way: straight to an address the other player may be at. The opener probes every
// address it knows for the member (for a member met through the coordinator, after asking where
// else it is); a session answers every probe for it, no larger than the probe came, and the first
// answer names the address the link is opened to. The punched way probes the same way.
#pragma once

#include "codecs/coordinator_wire.h"
#include "platform/net/core/output.h"
#include "platform/net/core/session_state.h"
#include "platform/net/core/timing.h"

namespace session::core {

struct Reach;

class DirectWay {
 public:
  DirectWay(const SessionState& s, Output& out) : s_(s), out_(out) {}

  // How long the way is tried from its start. A host's addresses come with the answer to the
  // join (`likely`: it answered the coordinator's check, or shares this peer's router); a
  // member's others are asked for first.
  static Millis Window(const Reach& reach, bool likely);
  // Where else the member is, without telling it yet.
  static coordinator_wire::Datagram Ask(const Reach& reach);
  void Probe(const Reach& reach) const;
  // Anyone who knows the session may learn that it is here.
  void Answer(const coordinator_wire::Datagram& probe, const Endpoint& from) const;

 private:
  const SessionState& s_;
  Output& out_;
};

}  // namespace session::core
