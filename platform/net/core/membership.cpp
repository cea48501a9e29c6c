#include "platform/net/core/membership.h"

#include <algorithm>

namespace session::core {

using session_wire::Joined;
using session_wire::LinkLoss;

Remote* Membership::Find(std::uint32_t id) {
  for (Remote& r : members_)
    if (r.id == id) return &r;
  return nullptr;
}

std::uint32_t Membership::NewId(const Random& random) const {
  for (;;) {
    auto id = static_cast<std::uint32_t>(random());
    if (id != 0 && id != s_.local_id &&
        std::none_of(members_.begin(), members_.end(), [&](const Remote& r) { return r.id == id; }))
      return id;
  }
}

Millis Membership::Heard(const Remote& r) const {
  const Link* link = links_.Find(r.link);
  return link != nullptr ? link->heard : 0;
}

bool Membership::List(const Joined& m, std::uint32_t told_by, Millis now) {
  if (m.id == s_.local_id || Find(m.id) != nullptr) return false;
  if (static_cast<int>(members_.size()) + 1 >= std::max(s_.limit, 1)) return false;
  Remote r;
  r.id = m.id;
  r.seq = m.seq;
  r.name = m.name;
  r.key = m.key;
  r.handle = m.handle;
  r.listed_at = now;
  members_.push_back(std::move(r));
  out_.Notice(session_wire::kSysCreatePlayer, m.id, m.name, told_by);
  return true;
}

void Membership::Remove(std::uint32_t id, bool announce, std::uint32_t charge) {
  auto it =
      std::find_if(members_.begin(), members_.end(), [&](const Remote& r) { return r.id == id; });
  if (it == members_.end()) return;
  if (it->link != 0) links_.Forget(it->link, session_wire::kKickCode);
  meter_.Sub(it->outbox_bytes);
  const std::string name = it->name;
  members_.erase(it);
  out_.Notice(session_wire::kSysDestroyPlayer, id, name, charge);
  std::erase_if(cuts_, [&](const CutReport& c) { return c.reporter == id || c.accused == id; });
  claims_.erase(id);
  if (announce && s_.is_host) PostAll(session_wire::EncodeLeft(id));
}

void Membership::Post(Remote& remote, const Bytes& bytes) {
  if (remote.down) return;  // on its way out; the host's notice follows
  if (remote.ready && remote.link != 0) {
    out_.Send(remote.link, bytes, remote.id);
    return;
  }
  const std::size_t cost = bytes.size() + Limits::kEntryCost;
  if (remote.outbox_bytes + cost > Limits::kOutboxPerMember) {
    s_.drops.push_back(remote.id);
    return;
  }
  remote.outbox.push_back(bytes);
  remote.outbox_bytes += cost;
  meter_.Add(cost);
}

void Membership::PostAll(const Bytes& bytes) {
  for (Remote& m : members_) Post(m, bytes);
}

void Membership::MarkReady(Remote& remote) {
  remote.ready = true;
  meter_.Sub(remote.outbox_bytes);
  remote.outbox_bytes = 0;
  for (Bytes& bytes : remote.outbox) links_.Send(remote.link, std::move(bytes));
  remote.outbox.clear();
}

void Membership::TryClaim(LinkId id) {
  Link* link = links_.Find(id);
  if (link == nullptr) return;
  Remote* r = Find(link->claimed);
  if (r == nullptr || r->key == 0 || r->key != link->claimed_key || r->link != 0) return;
  link->member = r->id;
  r->link = id;
  r->way = link->way;
  r->down = false;
  r->at = link->at;
  links_.Send(id, session_wire::EncodeMeshOk());
  MarkReady(*r);
  for (Bytes& data : links_.Release(*link)) out_.Deliver(r->id, std::move(data), r->id);
}

void Membership::ClaimPending() {
  for (LinkId id : links_.Claiming()) TryClaim(id);
}

void Membership::OnJoined(const Joined& joined, Millis now) {
  if (List(joined, s_.host_id, now)) ClaimPending();
}

void Membership::OnLeft(std::uint32_t id) {
  if (id == s_.local_id) {
    // The host has dropped us.
    s_.lost = true;
    return;
  }
  Remove(id, false, s_.host_id);
}

std::vector<Joined> Membership::Roster() const {
  // Without keys: each is for one pair, and a member's own key is nobody else's to hold.
  std::vector<Joined> roster = {{s_.local_id, s_.local_seq, 0, s_.handle, s_.local_name}};
  for (const Remote& m : members_) roster.push_back({m.id, m.seq, 0, m.handle, m.name});
  std::sort(roster.begin(), roster.end(),
            [](const auto& a, const auto& b) { return a.seq < b.seq; });
  return roster;
}

void Membership::ReportLost(Remote& host, Remote& lost, LinkLoss why) {
  Post(host, session_wire::EncodeReport({lost.id, why}));
  lost.reported = true;
}

// ---- Election -----------------------------------------------------------------------------------

void Membership::LinkDown(std::uint32_t id, Down why, Millis now) {
  Remote* r = Find(id);
  if (r == nullptr) return;
  r->link = 0;
  r->ready = false;
  r->down = true;
  meter_.Sub(r->outbox_bytes);
  r->outbox.clear();
  r->outbox_bytes = 0;
  if (s_.is_host) {
    // The host's own link decides: the member is gone for everyone.
    Remove(id, true, 0);
    if (why != Down::kBye && why != Down::kAbuse) CheckCutOff(now);
    return;
  }
  if (id == s_.host_id) {
    if (why == Down::kKicked) {
      s_.lost = true;
      return;
    }
    if (!host_down_) host_down_at_ = now;
    host_down_ = true;
    if (why != Down::kBye) CheckCutOff(now);
    if (!s_.lost) TryElect(now);
    return;
  }
  if (Remote* host = Find(s_.host_id); host != nullptr && Live(*host)) {
    ReportLost(*host, *r,
               why == Down::kAbuse ? LinkLoss::kAbuse
               : why == Down::kBye ? LinkLoss::kBye
                                   : LinkLoss::kTimeout);
  }
  // Dropped for overrunning what is held for it counts too: a peer that has dropped everyone
  // (its own flood overran every link) is the one cut off, not the only member left to host.
  if (why != Down::kBye) CheckCutOff(now);
  if (!s_.lost) TryElect(now);
}

void Membership::CheckCutOff(Millis now) {
  // Cut off from everyone still listed: the loss is ours, not theirs. A host left alone keeps
  // its session.
  for (const Remote& m : members_)
    if (Live(m) && After(Heard(m) + kHeardRecentlyMs, now)) return;
  if (s_.is_host && members_.empty()) return;
  s_.lost = true;
}

void Membership::TryElect(Millis now) {
  if (s_.is_host || !host_down_ || !s_.Active() || s_.lost) return;
  // Every member lists the same members in the same join order, so all pick the same one: the
  // oldest that can still be reached.
  std::uint32_t best = s_.local_id, best_seq = s_.local_seq;
  for (const Remote& m : members_)
    if (m.id != s_.host_id && Live(m) && m.seq < best_seq) best = m.id, best_seq = m.seq;
  if (best == s_.local_id) {
    BecomeHost();
  } else if (auto it = claims_.find(best); it != claims_.end()) {
    auto roster = std::move(it->second);
    claims_.erase(it);
    AcceptRoster(best, roster, now);
  }
}

void Membership::BecomeHost() {
  s_.is_host = true;
  s_.host_id = s_.local_id;
  host_down_ = false;
  claims_.clear();
  cuts_.clear();
  s_.next_seq = s_.local_seq + 1;
  std::vector<std::uint32_t> gone;
  for (const Remote& m : members_) {
    s_.next_seq = std::max(s_.next_seq, m.seq + 1);
    if (!Live(m)) gone.push_back(m.id);
  }
  // Only those this peer can reach stay; its list becomes everyone's through the roster.
  for (std::uint32_t id : gone) Remove(id, false, 0);
  PostAll(session_wire::EncodeRoster(Roster()));
  out_.Notice(session_wire::kSysHost, 0, {}, 0);
  out_.Notice(session_wire::kSysHostChanged, s_.local_id, s_.local_name, 0);
  // The session stays findable from here.
  out_.Responder(true);
}

void Membership::OnRoster(std::uint32_t from, const std::vector<Joined>& roster, Millis now) {
  Remote* claimant = Find(from);
  if (claimant == nullptr) return;
  if (from == s_.host_id && !s_.is_host) {
    AcceptRoster(from, roster, now);
    return;
  }
  if (s_.is_host) {
    // Two hosts that hear each other: the older one keeps the session.
    if (claimant->seq < s_.local_seq) {
      AcceptRoster(from, roster, now);
    } else {
      Post(*claimant, session_wire::EncodeRoster(Roster()));
    }
    return;
  }
  claims_[from] = roster;
  Remote* host = Find(s_.host_id);
  if (host != nullptr && Live(*host)) {
    // The old host still speaks: the claim waits until it falls silent.
    if (!After(now, Heard(*host) + kHostSilentMs)) return;
    links_.Forget(host->link, session_wire::kByeCode);
    LinkDown(s_.host_id, Down::kTimeout, now);
    return;
  }
  TryElect(now);
}

void Membership::AcceptRoster(std::uint32_t from, const std::vector<Joined>& roster, Millis now) {
  auto listed = [&](std::uint32_t id) {
    return std::any_of(roster.begin(), roster.end(), [&](const auto& m) { return m.id == id; });
  };
  if (!listed(s_.local_id)) {
    s_.lost = true;
    return;
  }
  if (s_.is_host) {
    s_.is_host = false;
    out_.Responder(false);
  }
  s_.host_id = from;
  host_down_ = false;
  claims_.clear();
  cuts_.clear();
  std::vector<std::uint32_t> gone;
  for (const Remote& m : members_)
    if (!listed(m.id)) gone.push_back(m.id);
  for (std::uint32_t id : gone) Remove(id, false, from);
  for (const auto& m : roster) List(m, from, now);
  ClaimPending();
  Remote* host = Find(from);
  if (host == nullptr) return;
  out_.Notice(session_wire::kSysHostChanged, from, host->name, from);
  // The new host hears at once of every member this peer has no link to.
  for (Remote& m : members_) {
    if (m.id != from && !Live(m)) ReportLost(*host, m, LinkLoss::kTimeout);
  }
}

void Membership::OnReport(std::uint32_t from, const session_wire::Report& report, Millis now) {
  if (report.id == s_.local_id || report.id == from) return;
  if (Find(report.id) == nullptr) {
    // Not a member (any more): tell the reporter, whose list may still hold it.
    if (Remote* reporter = Find(from)) Post(*reporter, session_wire::EncodeLeft(report.id));
    return;
  }
  // Whatever the reporter says happened (a time-out, abuse), the other end is asked.
  const bool pending = std::any_of(cuts_.begin(), cuts_.end(), [&](const CutReport& c) {
    return c.reporter == from && c.accused == report.id;
  });
  if (pending) return;
  cuts_.push_back({from, report.id, now});
  Post(*Find(report.id), session_wire::EncodeLinkAsk(from));
}

void Membership::OnLinkAsk(std::uint32_t id, Millis now) {
  if (id == s_.local_id) return;
  const Remote* r = Find(id);
  // Up only if heard lately: a link the other end lost goes quiet here before it times out.
  const bool up = r != nullptr && Live(*r) && !After(now, Heard(*r) + kHeardRecentlyMs);
  if (Remote* host = Find(s_.host_id); host != nullptr && Live(*host))
    Post(*host, session_wire::EncodeLinkState({id, up}));
}

void Membership::OnLinkState(std::uint32_t from, const session_wire::LinkState& state) {
  auto it = std::find_if(cuts_.begin(), cuts_.end(), [&](const CutReport& c) {
    return c.accused == from && c.reporter == state.id;
  });
  if (it == cuts_.end()) return;
  const CutReport cut = *it;
  cuts_.erase(it);
  Remote* reporter = Find(cut.reporter);
  Remote* accused = Find(cut.accused);
  if (reporter == nullptr || accused == nullptr) return;
  // Contradicted, the report was false and its sender goes; confirmed, the link is cut and the
  // younger of the two goes.
  Remove(state.up || reporter->seq > accused->seq ? reporter->id : accused->id, true, 0);
}

void Membership::Tick(Millis now) {
  if (!s_.Active() || s_.lost) return;
  if (s_.is_host) {
    // A reported broken link whose other end has not answered, both still heard: the younger
    // one goes.
    std::vector<std::uint32_t> drop;
    std::erase_if(cuts_, [&](const CutReport& c) {
      Remote* a = Find(c.reporter);
      Remote* b = Find(c.accused);
      if (a == nullptr || b == nullptr || now - c.at > kElectionMs) return true;
      if (now - c.at < kCutDecisionMs || !Live(*a) || !Live(*b)) return false;
      if (!After(Heard(*a), c.at) || !After(Heard(*b), c.at)) return false;
      drop.push_back(a->seq > b->seq ? a->id : b->id);
      return true;
    });
    for (std::uint32_t id : drop) Remove(id, true, 0);
    return;
  }

  if (host_down_) {
    if (now - host_down_at_ > kElectionMs) s_.lost = true;
    return;
  }
  Remote* host = Find(s_.host_id);
  if (host == nullptr || !Live(*host)) return;
  if (!claims_.empty() && After(now, Heard(*host) + kHostSilentMs)) {
    links_.Forget(host->link, session_wire::kByeCode);
    LinkDown(s_.host_id, Down::kTimeout, now);
    return;
  }
  // A member announced long ago that never reached us: the host decides.
  for (Remote& m : members_) {
    if (m.id == s_.host_id || Live(m) || m.reported || now - m.listed_at < kUnclaimedLinkMs)
      continue;
    ReportLost(*host, m, LinkLoss::kTimeout);
  }
}

void Membership::Clear() {
  for (Remote& r : members_) meter_.Sub(r.outbox_bytes);
  members_.clear();
  claims_.clear();
  cuts_.clear();
  host_down_ = false;
}

}  // namespace session::core
