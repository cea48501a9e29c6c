/*
 * Keeps every link of this peer in a map keyed by LinkId. Open names and records a link this peer
 * starts and asks Output to connect it; Name followed by Accept records one another peer started.
 * A newcomer's messages are held on its link, charged against a per-link cap and the shared Meter,
 * until Release hands them back; Erase and Forget release them too, keeping the Meter in step.
 */
#include "platform/net/core/links.h"

namespace session::core {

LinkId Links::Name() {
  // Skips 0, which Remote and Link fields use for no link, and any id still in use after the
  // counter wraps.
  do ++last_;
  while (last_ == 0 || links_.count(last_) != 0);
  return last_;
}

LinkId Links::Open(Role role, const Endpoint& to, Way way, std::uint32_t member, Millis now) {
  const LinkId id = Name();
  // operator[] creates the entry with its defaults, including an empty held queue.
  Link& link = links_[id];
  link.role = role;
  link.member = member;
  link.since = now;
  link.heard = now;
  link.at = to;
  link.way = way;
  out_.Connect(id, to);
  return id;
}

Link& Links::Accept(LinkId id, const Endpoint& from, Way way, Millis now) {
  Link& link = links_[id];
  link.role = Role::kIncoming;
  link.since = now;
  link.heard = now;
  link.at = from;
  link.way = way;
  return link;
}

Link* Links::Find(LinkId id) {
  auto it = links_.find(id);
  return it == links_.end() ? nullptr : &it->second;
}

const Link* Links::Find(LinkId id) const {
  auto it = links_.find(id);
  return it == links_.end() ? nullptr : &it->second;
}

void Links::Heard(LinkId id, Millis at) {
  if (Link* link = Find(id)) link->heard = at;
}

void Links::Forget(LinkId id, std::uint32_t code) {
  // Erased before the close, so the held bytes leave the Meter and later lookups miss the link.
  Erase(id);
  out_.Close(id, code, Closing::kNow);
}

void Links::Erase(LinkId id) {
  auto it = links_.find(id);
  if (it == links_.end()) return;
  DropHeld(it->second);
  links_.erase(it);
}

bool Links::Hold(Link& link, Bytes data) {
  // Each message costs its size plus a fixed entry cost, so many small messages also reach the
  // cap.
  const std::size_t cost = data.size() + Limits::kEntryCost;
  if (link.held_bytes + cost > Limits::kHeldPerLink) return false;
  link.held_bytes += cost;
  meter_.Add(cost);
  link.held.push_back(std::move(data));
  return true;
}

std::deque<Bytes> Links::Release(Link& link) {
  // Subtracts everything held at once and leaves the link empty, whether the messages are then
  // delivered or dropped.
  meter_.Sub(link.held_bytes);
  link.held_bytes = 0;
  return std::exchange(link.held, {});
}

void Links::DropHeld(Link& link) { Release(link); }

std::size_t Links::Unconfirmed() const {
  std::size_t n = 0;
  for (const auto& [id, link] : links_)
    if (link.role == Role::kIncoming && link.member == 0) ++n;
  return n;
}

// Age is counted from when the link was accepted, not from when it was last heard.
std::vector<LinkId> Links::Stale(Millis now) const {
  std::vector<LinkId> out;
  for (const auto& [id, link] : links_)
    if (link.role == Role::kIncoming && link.member == 0 && now - link.since > kUnclaimedLinkMs)
      out.push_back(id);
  return out;
}

std::vector<LinkId> Links::Claiming() const {
  std::vector<LinkId> out;
  for (const auto& [id, link] : links_)
    if (link.claimed != 0 && link.member == 0) out.push_back(id);
  return out;
}

std::vector<LinkId> Links::All() const {
  std::vector<LinkId> out;
  for (const auto& [id, link] : links_) out.push_back(id);
  return out;
}

}  // namespace session::core
