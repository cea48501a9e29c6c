// Who is in the session and who hosts it. The host alone decides: members follow its join and
// leave notices, report the links they lose, and after a host change take the new host's
// roster. A peer becomes host only when the old host's link is gone and it is the oldest member
// it can still reach; a claim from someone else waits until the old host has fallen silent.
#include <algorithm>

#include "platform/net/enet_session.h"

namespace session::enet_detail {

void EnetService::LinkDown(std::uint32_t id, Down why) {
  Remote* r = FindRemote(id);
  if (r == nullptr) return;
  r->peer = nullptr;
  r->ready = false;
  r->down = true;
  meter_.Sub(r->outbox_bytes);
  r->outbox.clear();
  r->outbox_bytes = 0;
  if (is_host_) {
    // The host's own link decides: the member is gone for everyone.
    RemoveMember(id, true, 0);
    if (why != Down::kBye && why != Down::kAbuse) CheckCutOff();
    return;
  }
  if (id == host_id_) {
    if (why == Down::kKicked) {
      lost_ = true;
      return;
    }
    if (!host_down_) host_down_at_ = enet_time_get();
    host_down_ = true;
    if (why != Down::kBye) CheckCutOff();
    if (!lost_) TryElect();
    return;
  }
  if (Remote* host = FindRemote(host_id_); host != nullptr && Live(*host)) {
    Post(*host, session_wire::EncodeReport({id, why == Down::kAbuse ? LinkLoss::kAbuse
                                                : why == Down::kBye ? LinkLoss::kBye
                                                                    : LinkLoss::kTimeout}));
    r->reported = true;
  }
  if (why == Down::kTimeout || why == Down::kKicked) CheckCutOff();
  if (!lost_) TryElect();
}

void EnetService::CheckCutOff() {
  // Cut off from everyone still listed: the loss is ours, not theirs. A host left alone keeps
  // its session.
  const enet_uint32 now = enet_time_get();
  bool heard = false;
  for (const Remote& m : members_)
    if (Live(m) && now - m.peer->lastReceiveTime < kHeardRecentlyMs) heard = true;
  if (heard || (is_host_ && members_.empty())) return;
  lost_ = true;
}

void EnetService::RemoveMember(std::uint32_t id, bool announce, std::uint32_t charge) {
  auto it =
      std::find_if(members_.begin(), members_.end(), [&](const Remote& r) { return r.id == id; });
  if (it == members_.end()) return;
  if (it->peer != nullptr) ForgetLink(it->peer, kKickData);
  meter_.Sub(it->outbox_bytes);
  const std::string name = it->name;
  members_.erase(it);
  Notice(session_wire::kSysDestroyPlayer, id, name, charge);
  std::erase_if(cuts_, [&](const CutReport& c) { return c.reporter == id || c.accused == id; });
  claims_.erase(id);
  if (announce && is_host_) {
    Bytes left = session_wire::EncodeLeft(id);
    for (Remote& m : members_) Post(m, left);
  }
  // A member gone while we join is one link fewer to wait for.
  CheckJoinDone();
}

void EnetService::TryElect() {
  if (is_host_ || !host_down_ || phase_ != Phase::kActive || lost_) return;
  // Every member lists the same members in the same join order, so all pick the same one: the
  // oldest that can still be reached.
  std::uint32_t best = local_id_, best_seq = local_seq_;
  for (const Remote& m : members_)
    if (m.id != host_id_ && Live(m) && m.seq < best_seq) best = m.id, best_seq = m.seq;
  if (best == local_id_) {
    BecomeHost();
  } else if (auto it = claims_.find(best); it != claims_.end()) {
    auto roster = std::move(it->second);
    claims_.erase(it);
    AcceptRoster(best, roster);
  }
}

std::vector<session_wire::Joined> EnetService::Roster() const {
  std::vector<session_wire::Joined> roster = {
      {local_id_, local_seq_, local_key_, coordinator_.handle, local_name_}};
  for (const Remote& m : members_) roster.push_back({m.id, m.seq, m.key, m.handle, m.name});
  std::sort(roster.begin(), roster.end(),
            [](const auto& a, const auto& b) { return a.seq < b.seq; });
  return roster;
}

void EnetService::BecomeHost() {
  is_host_ = true;
  host_id_ = local_id_;
  host_down_ = false;
  claims_.clear();
  cuts_.clear();
  next_seq_ = local_seq_ + 1;
  std::vector<std::uint32_t> gone;
  for (const Remote& m : members_) {
    next_seq_ = std::max(next_seq_, m.seq + 1);
    if (!Live(m)) gone.push_back(m.id);
  }
  // Only those this peer can reach stay; its list becomes everyone's through the roster.
  for (std::uint32_t id : gone) RemoveMember(id, false, 0);
  Bytes roster = session_wire::EncodeRoster(Roster());
  for (Remote& m : members_) Post(m, roster);
  Notice(session_wire::kSysHost, 0, {}, 0);
  Notice(session_wire::kSysHostChanged, local_id_, local_name_, 0);
  // Retried on every pass while it cannot be had, so the session stays findable.
  responder_.Open(config_);
}

void EnetService::OnRoster(std::uint32_t from, const std::vector<session_wire::Joined>& roster) {
  Remote* claimant = FindRemote(from);
  if (claimant == nullptr) return;
  if (from == host_id_ && !is_host_) {
    AcceptRoster(from, roster);
    return;
  }
  if (is_host_) {
    // Two hosts that hear each other: the older one keeps the session.
    if (claimant->seq < local_seq_) {
      AcceptRoster(from, roster);
    } else {
      Post(*claimant, session_wire::EncodeRoster(Roster()));
    }
    return;
  }
  claims_[from] = roster;
  Remote* host = FindRemote(host_id_);
  if (host != nullptr && Live(*host)) {
    // The old host still speaks: the claim waits until it falls silent.
    if (enet_time_get() - host->peer->lastReceiveTime <= kHostSilentMs) return;
    ForgetLink(host->peer, kByeData);
    LinkDown(host_id_, Down::kTimeout);
    return;
  }
  TryElect();
}

void EnetService::AcceptRoster(std::uint32_t from,
                               const std::vector<session_wire::Joined>& roster) {
  auto listed = [&](std::uint32_t id) {
    return std::any_of(roster.begin(), roster.end(), [&](const auto& m) { return m.id == id; });
  };
  if (!listed(local_id_)) {
    lost_ = true;
    return;
  }
  if (is_host_) {
    is_host_ = false;
    responder_.Close();
  }
  host_id_ = from;
  host_down_ = false;
  claims_.clear();
  cuts_.clear();
  std::vector<std::uint32_t> gone;
  for (const Remote& m : members_)
    if (!listed(m.id)) gone.push_back(m.id);
  for (std::uint32_t id : gone) RemoveMember(id, false, from);
  for (const auto& m : roster) ListMember(m, from);
  ClaimPending();
  Remote* host = FindRemote(from);
  if (host == nullptr) return;
  Notice(session_wire::kSysHostChanged, from, host->name, from);
  // The new host hears at once of every member this peer has no link to.
  for (Remote& m : members_) {
    if (m.id == from || Live(m)) continue;
    Post(*host, session_wire::EncodeReport({m.id, LinkLoss::kTimeout}));
    m.reported = true;
  }
}

void EnetService::OnReport(std::uint32_t from, const session_wire::Report& report) {
  if (report.id == local_id_ || report.id == from) return;
  Remote* accused = FindRemote(report.id);
  if (accused == nullptr) {
    // Not a member (any more): tell the reporter, whose list may still hold it.
    if (Remote* reporter = FindRemote(from)) Post(*reporter, session_wire::EncodeLeft(report.id));
    return;
  }
  if (report.why == LinkLoss::kAbuse) {
    RemoveMember(report.id, true, 0);
    return;
  }
  cuts_.push_back({from, report.id, enet_time_get()});
}

void EnetService::Housekeeping() {
  const enet_uint32 now = enet_time_get();
  std::vector<ENetPeer*> stale;
  for (const auto& [peer, link] : links_)
    if (link.role == Role::kIncoming && link.member == 0 && now - link.since > kUnclaimedLinkMs)
      stale.push_back(peer);
  for (ENetPeer* peer : stale) ForgetLink(peer, 0);
  if (phase_ != Phase::kActive || lost_) return;

  if (is_host_) {
    // A reported broken link between two members both still heard: the younger one goes.
    std::vector<std::uint32_t> drop;
    std::erase_if(cuts_, [&](const CutReport& c) {
      Remote* a = FindRemote(c.reporter);
      Remote* b = FindRemote(c.accused);
      if (a == nullptr || b == nullptr || now - c.at > kElectionMs) return true;
      if (now - c.at < kCutDecisionMs || !Live(*a) || !Live(*b)) return false;
      if (!After(a->peer->lastReceiveTime, c.at) || !After(b->peer->lastReceiveTime, c.at))
        return false;
      drop.push_back(a->seq > b->seq ? a->id : b->id);
      return true;
    });
    for (std::uint32_t id : drop) RemoveMember(id, true, 0);
    return;
  }

  Remote* host = FindRemote(host_id_);
  if (host_down_) {
    if (now - host_down_at_ > kElectionMs) lost_ = true;
    return;
  }
  if (host == nullptr || !Live(*host)) return;
  if (!claims_.empty() && now - host->peer->lastReceiveTime > kHostSilentMs) {
    ForgetLink(host->peer, kByeData);
    LinkDown(host_id_, Down::kTimeout);
    return;
  }
  // A member announced long ago that never reached us: the host decides.
  for (Remote& m : members_) {
    if (m.id == host_id_ || Live(m) || m.reported || now - m.listed_at < kUnclaimedLinkMs) continue;
    Post(*host, session_wire::EncodeReport({m.id, LinkLoss::kTimeout}));
    m.reported = true;
  }
}

}  // namespace session::enet_detail
