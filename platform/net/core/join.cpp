/*
 * Runs both sides of joining a session, working on the shared SessionState, Links and Membership.
 * On the joiner, ConnectToHost opens a kToHost link and OnConnected sends the hello. OnWelcome
 * then rebuilds the member list from the host's answer and links to each other member, either
 * directly or through Reaches. OnMeshOk marks those members ready, and CheckDone moves the phase
 * from kMeshing to kActive. On the host, OnHello admits or refuses; Admit assigns an id, a
 * sequence and a key, tells every member through Joined, and answers with the welcome.
 */
#include "platform/net/core/join.h"

#include <algorithm>
#include <string>

#include "platform/net/core/listing.h"
#include "platform/net/core/reach.h"

namespace session::core {
namespace {

using session_wire::RefuseReason;

// True for any address whose top byte is 127, the whole loopback block.
bool IsLoopback(std::uint32_t ip) { return (ip >> 24) == 127; }

}  // namespace

void Joining::ConnectToHost(const Endpoint& at, Way way, Millis now) {
  links_.Open(Role::kToHost, at, way, 0, now);
  // Kept so that OnWelcome can redirect members the host lists by a loopback address to this
  // address.
  host_ip_ = at.ip;
}

void Joining::ConnectToMember(Remote& remote, const Endpoint& at, Way way, Millis now) {
  remote.link = links_.Open(Role::kMeshOut, at, way, remote.id, now);
  remote.way = way;
}

void Joining::OnConnected(LinkId id, const Link& link) {
  if (link.role == Role::kToHost) {
    links_.Send(id,
                session_wire::EncodeHello({config_.app, s_.instance, s_.handle, s_.local_name}));
  } else if (link.role == Role::kMeshOut) {
    // The pair key mixes this peer's own key with the member's id, the same value Admit sent that
    // member in its Joined notice, so the member can match this link to the newcomer.
    links_.Send(id,
                session_wire::EncodeMeshHello(
                    {s_.instance, s_.local_id, session_wire::PairKey(s_.local_key, link.member)}));
  }
}

void Joining::OnWelcome(LinkId id, Link& link, const session_wire::Welcome& welcome, Millis now) {
  s_.local_id = welcome.id;
  s_.local_seq = welcome.seq;
  s_.local_key = welcome.key;
  s_.limit = welcome.limit;
  std::vector<Remote>& members = members_.All();
  // Any earlier list is dropped, so Find below only catches an id repeated within the welcome
  // itself.
  members.clear();
  std::uint32_t host = 0;
  for (const auto& m : welcome.members) {
    if (m.id == s_.local_id || members_.Find(m.id) != nullptr) continue;
    // Counts this peer plus those listed so far: with a limit of 4 the loop stops once 3 are
    // listed. A limit of 0 or 1 stops it before the first entry, so no host is found and the join
    // fails below.
    if (static_cast<int>(members.size()) + 1 >= std::max(s_.limit, 1)) break;
    Remote r;
    r.id = m.id;
    r.seq = m.seq;
    r.name = m.name;
    r.needed = true;
    r.listed_at = now;
    r.handle = m.handle;
    // The host lists itself with a zero address and port; only the first such entry is taken as
    // the host, and it rides on the link already open to it.
    if (m.ip == 0 && m.port == 0 && host == 0) {
      host = m.id;
      r.link = id;
      r.way = link.way;
      r.at = link.at;
    } else {
      // The host knows its neighbours on its own machine by loopback; from elsewhere they are
      // at the host's address.
      r.at = {IsLoopback(m.ip) && !IsLoopback(host_ip_) ? host_ip_ : m.ip, m.port};
    }
    members.push_back(std::move(r));
  }
  if (host == 0) {
    Fail("the session answered with a malformed welcome");
    return;
  }
  s_.host_id = host;
  link.member = host;
  // The host is ready at once, as its link is already up; MarkReady sends anything already queued
  // for it.
  members_.MarkReady(*members_.Find(host));
  s_.phase = Phase::kMeshing;
  // A listed session: this peer takes its place there too (a joiner through the coordinator
  // already has one), and reaches the members the coordinator knows by the ways it offers.
  if (welcome.listing != 0 && listing_.Known() && listing_.State() == Place::kOff)
    listing_.Start(Place::kJoining, welcome.listing, false, now);
  const bool listed = listing_.State() != Place::kOff;
  for (Remote& r : members) {
    if (r.link != 0) continue;
    // When listed, a member with a coordinator handle is handed to Reaches with its listed address
    // as the one candidate; the others get a direct link.
    if (listed && r.handle != 0) {
      reaches_.Start(r.id, r.handle, {r.at}, now);
    } else {
      ConnectToMember(r, r.at, Way::kDirect, now);
    }
  }
}

void Joining::OnRefused(RefuseReason why) {
  switch (why) {
    case RefuseReason::kFull:
      Fail("the session is full");
      break;
    case RefuseReason::kUnknownInstance:
      Fail("the session no longer exists");
      break;
    case RefuseReason::kNotHost:
      Fail("that peer no longer hosts the session");
      break;
    case RefuseReason::kRunning:
      Fail(std::string(kJoinRefusedRunning));
      break;
  }
}

void Joining::OnMeshOk(LinkId id, const Link& link) {
  Remote* r = members_.Find(link.member);
  if (r != nullptr && r->link == id && !r->ready) members_.MarkReady(*r);
}

void Joining::OnLinkLost(Role role, Remote* remote, std::uint32_t code, bool reachable) {
  if (role == Role::kToHost) {
    // An unopened link outranks any close code; a code not named here reads as no answer.
    Fail(!reachable                                ? "cannot connect"
         : code == session_wire::kOtherVersionCode ? "the game is of another version"
         : code == session_wire::kKickCode         ? "the session dropped this player"
                                                   : "no answer from the session");
  } else if (role == Role::kMeshOut && (!reachable || code != session_wire::kByeCode)) {
    // Only a member link that could not open, or that closed without a bye, fails the join; a bye
    // means that member is leaving.
    Fail("a player of the session cannot be reached");
  } else if (remote != nullptr) {
    // A member leaving while we join: the host's notice will follow; the join goes on.
    remote->down = true;
    // No longer needed, so CheckDone does not wait for it; down also makes Post drop what is sent
    // to it.
    remote->needed = false;
  }
}

void Joining::CheckDone() {
  if (s_.phase != Phase::kMeshing) return;
  for (const Remote& r : members_.All())
    if (r.needed && !r.ready) return;
  s_.phase = Phase::kActive;
}

void Joining::Fail(const std::string& why) {
  out_.Fail(why);
  s_.phase = Phase::kFailed;
}

void Joining::OnHello(LinkId id, Link& link, const session_wire::Hello& hello, Millis now) {
  // Only an active host admits; any other peer refuses with kNotHost.
  if (s_.is_host && s_.Active()) {
    Admit(id, link, hello, now);
  } else {
    Refuse(id, RefuseReason::kNotHost);
  }
}

void Joining::Refuse(LinkId id, RefuseReason why) {
  links_.Send(id, session_wire::EncodeRefuse(why));
  out_.Close(id, session_wire::kByeCode, Closing::kLater);
}

void Joining::Admit(LinkId id, Link& link, const session_wire::Hello& hello, Millis now) {
  if (hello.app != config_.app || hello.instance != s_.instance) {
    Refuse(id, RefuseReason::kUnknownInstance);
    return;
  }
  if (!joinable_) {
    Refuse(id, RefuseReason::kRunning);
    return;
  }
  std::vector<Remote>& members = members_.All();
  // The host counts itself: with a limit of 4 and 3 members, the next newcomer is refused.
  if (static_cast<int>(members.size()) + 1 >= s_.limit) {
    Refuse(id, RefuseReason::kFull);
    return;
  }
  Remote r;
  r.id = members_.NewId(random_);
  // Sequence numbers grow in join order; the welcome and rosters sort by them, and the election
  // picks the lowest.
  r.seq = s_.next_seq++;
  r.name = hello.name;
  // Setting the low bit keeps the key nonzero; TryClaim rejects a member whose key is 0.
  r.key = random_() | 1;
  r.at = link.at;
  r.listed_at = now;
  r.handle = hello.handle;
  r.way = link.way;

  session_wire::Welcome welcome;
  welcome.id = r.id;
  welcome.seq = r.seq;
  welcome.key = r.key;
  welcome.limit = static_cast<std::uint8_t>(s_.limit);
  welcome.listing = listing_.Listed() ? listing_.Session() : 0;
  // The zero address and port mark this entry as the host for the joiner's OnWelcome.
  welcome.members.push_back({s_.local_id, s_.local_seq, 0, 0, s_.handle, s_.local_name});
  for (const Remote& m : members)
    welcome.members.push_back({m.id, m.seq, m.at.ip, m.at.port, m.handle, m.name});
  std::sort(welcome.members.begin(), welcome.members.end(),
            [](const auto& a, const auto& b) { return a.seq < b.seq; });

  // Each member gets the key for its own pair with the newcomer, and none the newcomer's own.
  for (Remote& m : members)
    members_.Post(m, session_wire::EncodeJoined(
                         {r.id, r.seq, session_wire::PairKey(r.key, m.id), r.handle, r.name}));
  links_.Send(id, session_wire::EncodeWelcome(welcome));

  // The newcomer is ready at once: it speaks on the link it opened here, so no claim is awaited.
  link.member = r.id;
  r.link = id;
  r.ready = true;
  out_.Notice(session_wire::kSysCreatePlayer, r.id, r.name, 0);
  // Added last, so the newcomer is neither in its own welcome nor sent its own Joined.
  members.push_back(std::move(r));
}

}  // namespace session::core
