/*
 * Drives every link this peer opens. Start records a Reach on its first allowed way. Step then,
 * for each reach, asks the coordinator until answered, probes or binds every kProbeEveryMs, and
 * moves to the next way in kOrder when the deadline passes. The datagram handlers route
 * coordinator answers and acks into the way objects and, on success, into Reached, which hands the
 * endpoint to Joining. Reaches marked done are erased at the end of each Step.
 */
#include "platform/net/core/reach.h"

#include <algorithm>

#include "platform/net/core/join.h"
#include "platform/net/core/listing.h"
#include "platform/net/core/membership.h"

namespace session {

// "?" covers any value outside the three named ways.
const char* WayName(Way way) {
  switch (way) {
    case Way::kDirect:
      return "direct";
    case Way::kPunched:
      return "punched";
    case Way::kRelayed:
      return "relayed";
  }
  return "?";
}

namespace core {

using coordinator_wire::Datagram;

// Empty endpoints and duplicates are skipped; first-seen order is kept.
void AddCandidate(std::vector<Endpoint>& list, const Endpoint& e) {
  if (!e.Empty() && std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
}

void AddLocals(std::vector<Endpoint>& list, const Datagram& d, const Endpoint& you) {
  // ip 0 means this peer's public address is not known, so no local address is trusted.
  if (you.ip == 0 || d.peer.ip != you.ip) return;
  for (const Endpoint& e : d.locals)
    if (coordinator_wire::PrivateOrShared(e.ip)) AddCandidate(list, e);
}

void Reaches::Start(std::uint32_t member, std::uint32_t handle, std::vector<Endpoint> candidates,
                    Millis now) {
  Reach reach;
  reach.member = member;
  reach.handle = handle;
  reach.candidates = std::move(candidates);
  reach.way = Way::kDirect;
  if (Allowed(Way::kDirect)) {
    reach.next_probe = now;
    reach.next_ask = now;
    // The host's addresses came with the answer to the join; a member's others are looked up.
    reach.answered = member == 0 || handle == 0;
    reach.deadline = now + DirectWay::Window(reach, listing_.HostLikely());
  } else {
    // Without the direct way, NextWay picks the first allowed way; if none fits, the reach is done
    // at once and is never stored.
    NextWay(reach, now);
  }
  if (!reach.done) reaches_.push_back(std::move(reach));
}

void Reaches::NextWay(Reach& reach, Millis now) {
  static constexpr Way kOrder[] = {Way::kDirect, Way::kPunched, Way::kRelayed};
  std::size_t i = 0;
  while (i < 3 && kOrder[i] != reach.way) ++i;
  // A reach that starts without its first way enters the loop at that way itself.
  for (std::size_t k = Allowed(reach.way) ? i + 1 : i; k < 3; ++k) {
    const Way way = kOrder[k];
    // Punched and relayed both need the other's coordinator handle and a known listing that is not
    // off.
    if (!Allowed(way) || reach.handle == 0 || !listing_.Known() || listing_.State() == Place::kOff)
      continue;
    reach.way = way;
    reach.answered = false;
    reach.next_ask = now;
    reach.next_probe = now;
    // Each new way first gets kAnswerWaitMs for the coordinator's answer, and the answer handlers
    // set a longer deadline.
    reach.deadline = now + kAnswerWaitMs;
    return;
  }
  // With no way left the reach ends, and a join in progress fails with a reason naming host or
  // member.
  reach.done = true;
  if (s_.Joining()) {
    join_.Fail(reach.member == 0 ? "the host cannot be reached"
                                 : "a player of the session cannot be reached");
  }
}

void Reaches::Step(Millis now) {
  for (std::size_t i = 0; i < reaches_.size(); ++i) StepOne(reaches_[i], now);
  // Done reaches are erased only after all of them have stepped; then the member-side punches and
  // binds advance.
  std::erase_if(reaches_, [](const Reach& r) { return r.done; });
  punched_.Step(now);
  relayed_.Step(now);
}

void Reaches::StepOne(Reach& reach, Millis now) {
  if (reach.done) return;
  if (reach.member != 0) {
    const Remote* r = members_.Find(reach.member);
    // A link already set means the member was linked some other way.
    if (r == nullptr || r->link != 0) {
      reach.done = true;  // gone meanwhile, or reached on its own
      return;
    }
  }
  if (!reach.answered) {
    if (!listing_.Listed()) {
      // Still taking its place at the coordinator: the way waits for that a while.
      if (reach.way != Way::kDirect && listing_.State() != Place::kOff &&
          now - listing_.Since() < kCoordinatorAnswerMs)
        reach.deadline = std::max(reach.deadline, now + 1);
    } else if (Due(now, reach.next_ask)) {
      // Asks repeat every kAskEveryMs until an answer sets `answered`.
      reach.next_ask = now + kAskEveryMs;
      listing_.Ask(reach.way == Way::kRelayed   ? RelayedWay::Ask(reach)
                   : reach.way == Way::kPunched ? PunchedWay::Ask(reach)
                                                : DirectWay::Ask(reach));
    }
  }
  // A relayed reach binds only once answered, since it needs the relay and token. Direct and
  // punched reaches probe their candidates through DirectWay.
  if (Due(now, reach.next_probe) && (reach.way != Way::kRelayed || reach.answered)) {
    reach.next_probe = now + kProbeEveryMs;
    if (reach.way == Way::kRelayed) {
      relayed_.Bind(reach);
    } else {
      direct_.Probe(reach);
    }
  }
  if (After(now, reach.deadline)) NextWay(reach, now);
}

void Reaches::Reached(Reach& reach, const Endpoint& at, Way way, Millis now) {
  reach.done = true;
  // A reach to the host counts only while still connecting.
  if (reach.member == 0) {
    if (s_.phase == Phase::kConnecting) join_.ConnectToHost(at, way, now);
    return;
  }
  Remote* r = members_.Find(reach.member);
  // The member may have been linked or marked down while the reach ran.
  if (r != nullptr && r->link == 0 && !r->down) join_.ConnectToMember(*r, at, way, now);
}

Reach* Reaches::Find(std::uint32_t handle, const Endpoint& from) {
  for (Reach& r : reaches_) {
    if (r.done) continue;
    // Matched by handle when the datagram names one, else by the sender's address among the
    // candidates.
    if (handle != 0
            ? r.handle == handle
            : std::find(r.candidates.begin(), r.candidates.end(), from) != r.candidates.end())
      return &r;
  }
  return nullptr;
}

void Reaches::Clear() {
  reaches_.clear();
  punched_.Clear();
  relayed_.Clear();
}

// Relay bindings are checked before punches.
Way Reaches::WayOf(const Endpoint& from) const {
  if (relayed_.Covers(from)) return Way::kRelayed;
  if (punched_.Covers(from)) return Way::kPunched;
  return Way::kDirect;
}

void Reaches::OnProbe(const Datagram& d, const Endpoint& from) { direct_.Answer(d, from); }

void Reaches::OnProbeAck(const Datagram& d, const Endpoint& from, Millis now) {
  if (d.instance != s_.instance || d.target != s_.handle) return;
  Reach* r = Find(d.handle, from);
  if (r == nullptr) return;
  // A probe answered while the relay was being tried: the punch came through after all.
  Reached(*r, from, r->way != Way::kRelayed ? r->way : Way::kPunched, now);
}

void Reaches::OnIntroduced(const Datagram& d, Millis now) {
  for (Reach& r : reaches_) {
    // Relayed reaches are skipped; an introduction answers the direct or punched way.
    if (r.done || r.answered || r.handle != d.target || r.way == Way::kRelayed) continue;
    PunchedWay::OnIntroduced(r, d, listing_.You(), now);
  }
}

void Reaches::OnRelayed(const Datagram& d, Millis now) {
  for (Reach& r : reaches_) {
    if (r.done || r.answered || r.handle != d.target || r.way != Way::kRelayed) continue;
    relayed_.OnRelayed(r, d, now);
  }
}

void Reaches::OnRelayBound(const Datagram& d, const Endpoint& from, Millis now) {
  // Every bind answer marks member-side bindings to that relay. A reach completes only when it is
  // relayed and answered through the same relay address, and the state field matches.
  relayed_.OnBound(from);
  for (Reach& r : reaches_) {
    if (!r.done && r.way == Way::kRelayed && r.answered && r.relay == from && d.state == 2) {
      relayed_.Remember(r, now);
      Reached(r, from, Way::kRelayed, now);
    }
  }
}

void Reaches::KeepRelay(const Endpoint& relay, bool silent, Millis now) {
  relayed_.Keep(relay, silent, now);
}

void Reaches::OnIntro(const Datagram& d, Millis now) { punched_.OnIntro(d, now); }

void Reaches::OnRelayOffer(const Datagram& d, Millis now) { relayed_.OnOffer(d, now); }

}  // namespace core
}  // namespace session
