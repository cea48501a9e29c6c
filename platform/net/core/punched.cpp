/*
 * Carries the punching way on both sides. As opener, a reach asks the coordinator for an
 * introduction, and the answer adds the member's public and local addresses to its candidates and
 * restarts probing. As member, each introduction to an opener becomes a Punch, and Step probes
 * that Punch's addresses every kProbeEveryMs until its `until`. A finished Punch is kept for
 * kWayMemoryMs more, so that Covers can still tell Reaches::WayOf that a link from one of those
 * addresses came through a punch.
 */
#include "platform/net/core/punched.h"

#include <algorithm>

#include "platform/net/core/listing.h"
#include "platform/net/core/reach.h"

namespace session::core {

using coordinator_wire::Datagram;
using coordinator_wire::Kind;

Datagram PunchedWay::Ask(const Reach& reach) {
  Datagram d;
  d.kind = Kind::kIntroduce;
  d.target = reach.handle;
  return d;
}

// The direct way also ends up here: its window is kDirectMs, and only a punched reach gets
// kPunchMs. Setting next_probe to now makes the next step probe at once.
void PunchedWay::OnIntroduced(Reach& reach, const Datagram& d, Millis now) {
  reach.answered = true;
  AddCandidate(reach.candidates, d.peer);
  for (const Endpoint& e : d.locals) AddCandidate(reach.candidates, e);
  reach.deadline = now + (reach.way == Way::kPunched ? kPunchMs : kDirectMs);
  reach.next_probe = now;
}

void PunchedWay::OnIntro(const Datagram& d, Millis now) {
  // Handle 0 names no opener, and introductions for another session are dropped.
  if (!listing_.Listed() || d.session != listing_.Session() || d.handle == 0) return;
  auto it = std::find_if(punches_.begin(), punches_.end(),
                         [&](const Punch& p) { return p.handle == d.handle; });
  // A repeated introduction from the same handle reuses its entry, replacing its addresses and
  // restarting its timer.
  if (it == punches_.end() && punches_.size() >= kMaxPunches) {
    // Full: the oldest that has stopped probing is kept for its addresses only; it goes.
    it = std::min_element(punches_.begin(), punches_.end(),
                          [](const Punch& a, const Punch& b) { return After(b.until, a.until); });
    // The entry with the earliest `until` is the candidate; if even it is still probing, the new
    // introduction is dropped.
    if (!After(now, it->until)) return;
  } else if (it == punches_.end()) {
    it = punches_.insert(punches_.end(), Punch{});
  }
  it->handle = d.handle;
  it->to.clear();
  AddCandidate(it->to, d.peer);
  for (const Endpoint& e : d.locals) AddCandidate(it->to, e);
  // Probing runs kAnswerWaitMs longer than the opener's kPunchMs window.
  it->until = now + kPunchMs + kAnswerWaitMs;
  it->next = now;
}

void PunchedWay::Step(Millis now) {
  // One probe is built and only `target` changes per Punch; it carries this peer's instance and
  // handle, which the opener checks in Reaches::OnProbeAck.
  Datagram probe;
  probe.kind = Kind::kProbe;
  probe.instance = s_.instance;
  probe.handle = s_.handle;
  for (Punch& p : punches_) {
    if (After(now, p.until) || !Due(now, p.next)) continue;
    p.next = now + kProbeEveryMs;
    probe.target = p.handle;
    for (const Endpoint& e : p.to) out_.Datagram(e, probe);
  }
  // Entries are dropped only once kWayMemoryMs has passed since `until`.
  std::erase_if(punches_, [&](const Punch& p) {
    return After(now, p.until) && now - p.until > kWayMemoryMs;
  });
}

bool PunchedWay::Covers(const Endpoint& from) const {
  return std::any_of(punches_.begin(), punches_.end(), [&](const Punch& p) {
    return std::find(p.to.begin(), p.to.end(), from) != p.to.end();
  });
}

}  // namespace session::core
