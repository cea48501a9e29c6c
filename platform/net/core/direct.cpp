/*
 * Builds the direct way's datagrams and sends them through Output. Ask is a look-up-only
 * introduction naming the member's handle. Probe sends one probe per candidate address, and Answer
 * sends an acknowledgement back to where a probe came from.
 */
#include "platform/net/core/direct.h"

#include "platform/net/core/reach.h"

namespace session::core {

using coordinator_wire::Datagram;
using coordinator_wire::Kind;

Millis DirectWay::Window(const Reach& reach, bool likely) {
  // A reach with member 0 is timed by likely; any other reach by whether it has been answered.
  if (reach.member == 0) return likely ? kDirectMs : kDirectUnlikelyMs;
  return reach.answered ? kDirectMs : kAnswerWaitMs;
}

Datagram DirectWay::Ask(const Reach& reach) {
  Datagram d;
  d.kind = Kind::kIntroduce;
  d.target = reach.handle;
  d.flags = coordinator_wire::kLookUpOnly;
  return d;
}

void DirectWay::Probe(const Reach& reach) const {
  Datagram d;
  d.kind = Kind::kProbe;
  d.instance = s_.instance;
  d.handle = s_.handle;
  d.target = reach.handle;
  for (const Endpoint& e : reach.candidates) out_.Datagram(e, d);
}

void DirectWay::Answer(const Datagram& probe, const Endpoint& from) const {
  // Probes carrying another instance get no answer.
  if (probe.instance != s_.instance) return;
  Datagram ack;
  ack.kind = Kind::kProbeAck;
  ack.instance = s_.instance;
  ack.handle = s_.handle;
  ack.target = probe.handle;
  out_.Datagram(from, ack);
}

}  // namespace session::core
