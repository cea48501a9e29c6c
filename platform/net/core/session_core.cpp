/*
 * Drives the session protocol from transport events without making socket or clock calls. Each
 * public handler routes its event to the parts that own the state (links_, members_, join_,
 * listing_, reaches_). Those parts share SessionState s_ and queue actions in out_, which the
 * caller collects with Take. Create and Join move the core out of idle, and Teardown returns it
 * there. Link packets pass through Received to OnPacket, and coordinator datagrams pass through
 * Datagram to OnCoordinator. Every handler ends in Finish, which completes or fails a join, drops
 * queued members and tears down a lost session.
 */
#include "platform/net/core/session_core.h"

#include <algorithm>

namespace session::core {
namespace {

using coordinator_wire::Kind;
using session_wire::PacketKind;

// Maps a close code to the reason a member's link went down. The bye and kick codes keep their
// meaning; any other code, including the 0 that ConnectFailed passes, counts as a time-out.
Down Why(std::uint32_t code) {
  return code == session_wire::kByeCode    ? Down::kBye
         : code == session_wire::kKickCode ? Down::kKicked
                                           : Down::kTimeout;
}

}  // namespace

// Only the config is copied. meter_ is held by reference, so the meter must outlive the core, and
// random is moved in as the single source of instance bytes and ids.
SessionCore::SessionCore(const CoreConfig& config, Meter& meter, Random random)
    : config_(config), meter_(meter), random_(std::move(random)) {}

bool SessionCore::Create(std::string_view session_name, int max_players,
                         std::string_view player_name, const Whereabouts& where, Millis now) {
  // Only an idle core may open a session, so a kFailed core must go through Teardown first.
  if (s_.phase != Phase::kIdle) {
    out_.Fail("a session is already open");
    return false;
  }
  // One random call per byte gives the session a fresh instance, which discovery replies carry and
  // mesh hellos must match.
  for (auto& byte : s_.instance) byte = static_cast<std::uint8_t>(random_());
  s_.name = session_wire::ClipName(session_name);
  // The limit must fit the one-byte field of discovery replies: 0 becomes 1, and 300 becomes 255.
  s_.limit = std::clamp(max_players, 1, 255);
  s_.local_name = session_wire::ClipName(player_name);
  s_.local_id = members_.NewId(random_);
  // The creator is the oldest member with join order 1, so the first newcomer the host admits is
  // given 2.
  s_.local_seq = 1;
  s_.next_seq = 2;
  s_.host_id = s_.local_id;
  s_.is_host = true;
  s_.lost = false;
  s_.phase = Phase::kActive;
  // A new host accepts joiners until the game says otherwise through SetJoinable.
  join_.SetJoinable(true);
  // Listed as an Internet game while the coordinator can be reached.
  LeaveListing();
  // Registration starts only when the transport located a coordinator; otherwise no place is taken
  // there.
  listing_.Locate(where.coordinator, where.locals);
  if (listing_.Known()) listing_.Start(Place::kRegistering, 0, false, now);
  return true;
}

bool SessionCore::Join(const FoundSession& session, std::string_view player_name,
                       const Whereabouts& where, Millis now) {
  if (s_.phase != Phase::kIdle) {
    out_.Fail("a session is already open");
    return false;
  }
  // Refused before any state is touched, so the core stays idle.
  if (!session.Joinable()) {
    out_.Fail("the game is of another version");
    return false;
  }
  LeaveListing();
  listing_.Locate(where.coordinator, where.locals);
  // The instance comes from the found session, so mesh hellos from its members match this peer's.
  s_.instance = session.instance;
  s_.name = session.name;
  s_.local_name = session_wire::ClipName(player_name);
  s_.lost = false;
  s_.phase = Phase::kConnecting;
  // A nonzero listing means the session was found through the coordinator. Otherwise the host is
  // connected to directly, at the address and port that discovery reported.
  if (session.listing != 0) {
    // An Internet game: the coordinator says how to reach its host.
    if (!listing_.Known()) {
      // The phase goes back to idle, so the refused join leaves nothing open.
      s_.phase = Phase::kIdle;
      out_.Fail("the coordinator of Internet games is not known");
      return false;
    }
    listing_.Start(Place::kJoining, session.listing, true, now);
  } else {
    join_.ConnectToHost({session.ip, session.port}, Way::kDirect, now);
  }
  return true;
}

void SessionCore::GameSends(std::deque<std::pair<std::uint32_t, Bytes>> sends, bool overflow,
                            Millis now) {
  // Outside an active session the sends are dropped, and an overflow is not recorded.
  if (!s_.Active()) return;
  // The game's sends were lost on the way: the session cannot keep its promise.
  if (overflow) s_.lost = true;
  // A send to 0 is posted to every remote, and any other id only to the remote with that id. For
  // example, a send to 0 with three remotes is posted three times, and a send to an unknown id is
  // posted nowhere.
  for (auto& [to, bytes] : sends)
    for (Remote& r : members_.All())
      if (to == 0 || r.id == to) members_.Post(r, bytes);
  // If overflow marked the session lost, Finish tears it down now.
  Finish(now);
}

void SessionCore::Leave() {
  // Closing::kLater lets each bye go out. Links and members stay as they are until the transport
  // reports each link closed.
  for (LinkId id : links_.All()) out_.Close(id, session_wire::kByeCode, Closing::kLater);
}

void SessionCore::Teardown() {
  // Tell whoever still listens at once, so a failed join does not linger on the host's list.
  for (LinkId id : links_.All()) links_.Forget(id, session_wire::kByeCode);
  // Members, queued drops and the responder go with the links. The phase becomes idle, which lets
  // Create or Join open a session again.
  members_.Clear();
  s_.drops.clear();
  out_.Responder(false);
  LeaveListing();
  s_.phase = Phase::kIdle;
  s_.is_host = false;
  s_.host_id = 0;
  s_.local_id = 0;
}

// Leaving the coordinator place also clears reaches_, so no punch or relay state outlives the
// place.
void SessionCore::LeaveListing() {
  listing_.Leave();
  reaches_.Clear();
}

LinkId SessionCore::Incoming(const Endpoint& from, Millis now) {
  // A name is given even to a link refused at once, so the Close action has a link to refer to.
  const LinkId id = links_.Name();
  // While idle or failed nothing is accepted, and the link is reset without a code.
  if (s_.phase == Phase::kIdle || s_.phase == Phase::kFailed) {
    out_.Close(id, 0, Closing::kReset);
  } else if (links_.Unconfirmed() >= Limits::kUnconfirmedLinks && !links_.DropOldestStranger()) {
    // Full of newcomers that have said who they are; a stranger that has not makes room, so
    // that links opened and left silent cannot keep an honest joiner out.
    out_.Close(id, 0, Closing::kNow);
  } else {
    // A newcomer may reach us while our own join is still settling.
    links_.Accept(id, from, reaches_.WayOf(from), now);
  }
  return id;
}

// Unknown ids are ignored. The link counts as heard from now, and join_ decides what to do with
// it.
void SessionCore::Connected(LinkId id, Millis now) {
  Link* link = links_.Find(id);
  if (link == nullptr) return;
  link->heard = now;
  join_.OnConnected(id, *link);
  Finish(now);
}

// A link that never opened carries no close code and is reported as unreachable, unlike a
// disconnect.
void SessionCore::ConnectFailed(LinkId id, Millis now) { LinkLost(id, 0, false, now); }

void SessionCore::Disconnected(LinkId id, std::uint32_t code, Millis now) {
  LinkLost(id, code, true, now);
}

// This is the shared end of ConnectFailed and Disconnected. Role and member are copied before
// Erase removes the record they come from. The member's link is cleared only if it still points at
// this id, so a member already on another link keeps that link. While joining, join_ judges the
// loss; once active, the member is marked down with the reason from Why. A link with no member
// just disappears.
void SessionCore::LinkLost(LinkId id, std::uint32_t code, bool reachable, Millis now) {
  const Link* link = links_.Find(id);
  if (link == nullptr) return;
  const Role role = link->role;
  const std::uint32_t member = link->member;
  links_.Erase(id);
  Remote* r = member != 0 ? members_.Find(member) : nullptr;
  if (r != nullptr && r->link == id) {
    r->link = 0;
    r->ready = false;
  }
  if (s_.Joining()) {
    join_.OnLinkLost(role, r, code, reachable);
  } else if (r != nullptr) {
    members_.LinkDown(member, Why(code), now);
  }
  Finish(now);
}

// Ids already erased are ignored.
void SessionCore::Received(LinkId id, std::span<const std::uint8_t> bytes, Millis now) {
  Link* link = links_.Find(id);
  if (link == nullptr) return;
  auto packet = session_wire::DecodePacket(bytes);
  // Bytes that are not a packet are answered only on a fresh incoming link that has named nobody
  // and carries another version's marker, so that joiner learns why it is turned away.
  if (packet) {
    OnPacket(id, *link, *packet, now);
  } else if (link->role == Role::kIncoming && link->member == 0 && link->claimed == 0 &&
             session_wire::OfAnotherVersion(bytes)) {
    // A joiner of another version is told so; other noise is not answered.
    out_.Close(id, session_wire::kOtherVersionCode, Closing::kLater);
  }
  Finish(now);
}

void SessionCore::OnPacket(LinkId id, Link& link, session_wire::Packet& packet, Millis now) {
  // from_host holds only on the link to the host while this peer is not the host, so roster
  // changes are taken only from the host. stranger is an incoming link with no member and no
  // claim; only such a link may say Hello or MeshHello.
  const bool from_host = link.member != 0 && link.member == s_.host_id && !s_.is_host;
  const bool stranger = link.role == Role::kIncoming && link.member == 0 && link.claimed == 0;
  switch (packet.kind) {
    case PacketKind::kData:
      // Data from a member goes straight to the game. Data on a link that has claimed a member is
      // held until the claim settles. With no claim, or when the hold is refused, the link is
      // forgotten with code 0.
      if (link.member != 0) {
        out_.Deliver(link.member, std::move(packet.data), link.member);
      } else if (link.claimed == 0 || !links_.Hold(link, std::move(packet.data))) {
        // A stranger, or a newcomer past what may be held for it: no player to tell.
        links_.Forget(id, 0);
      }
      break;
    case PacketKind::kHello:
      if (stranger) join_.OnHello(id, link, packet.hello, now);
      break;
    case PacketKind::kWelcome:
      // Welcome and refuse count only on the link to the host while still connecting; later
      // answers are ignored.
      if (link.role == Role::kToHost && s_.phase == Phase::kConnecting)
        join_.OnWelcome(id, link, packet.welcome, now);
      break;
    case PacketKind::kRefuse:
      if (link.role == Role::kToHost && s_.phase == Phase::kConnecting)
        join_.OnRefused(packet.refuse);
      break;
    case PacketKind::kJoined:
      if (from_host) members_.OnJoined(packet.joined, now);
      break;
    case PacketKind::kLeft:
      if (from_host) members_.OnLeft(packet.left_id);
      break;
    case PacketKind::kMeshHello:
      // A mesh hello is taken only for this session's instance, and only from an id that is
      // neither 0 nor this peer's own. The claimed id and key are kept on the link, and membership
      // is then asked to settle the claim.
      if (stranger && packet.mesh.instance == s_.instance && packet.mesh.id != 0 &&
          packet.mesh.id != s_.local_id) {
        link.claimed = packet.mesh.id;
        link.claimed_key = packet.mesh.key;
        members_.TryClaim(id);
      }
      break;
    case PacketKind::kMeshOk:
      if (link.role == Role::kMeshOut) join_.OnMeshOk(id, link);
      break;
    case PacketKind::kReport:
      // Reports and link states are acted on only by the active host; a roster is taken by any
      // active member from any member's link.
      if (s_.is_host && s_.Active() && link.member != 0)
        members_.OnReport(link.member, packet.report, now);
      break;
    case PacketKind::kRoster:
      if (s_.Active() && link.member != 0) members_.OnRoster(link.member, packet.roster, now);
      break;
    case PacketKind::kLinkAsk:
      if (from_host && s_.Active()) members_.OnLinkAsk(packet.asked_id, now);
      break;
    case PacketKind::kLinkState:
      if (s_.is_host && s_.Active() && link.member != 0)
        members_.OnLinkState(link.member, packet.link_state);
      break;
    case PacketKind::kContact:
      // A contact sets the member's handle at the coordinator. A nonzero listing while this peer's
      // place is off starts a join of that listing, so this peer also becomes reachable there.
      if (Remote* r = link.member != 0 ? members_.Find(link.member) : nullptr) {
        r->handle = packet.contact.handle;
        // The session is listed now: this peer takes a place there too, so that players who
        // come through the coordinator can reach it.
        if (packet.contact.listing != 0 && listing_.Known() && listing_.State() == Place::kOff)
          listing_.Start(Place::kJoining, packet.contact.listing, false, now);
      }
      break;
  }
}

// Returns false only for datagrams outside the coordinator protocol, which the transport keeps. A
// malformed datagram, or any datagram while idle or failed, is still claimed and dropped.
bool SessionCore::Datagram(const Endpoint& from, std::span<const std::uint8_t> bytes, Millis now) {
  if (!coordinator_wire::LooksLikeOurs(bytes)) return false;
  const auto d = coordinator_wire::Decode(bytes);
  if (!d || s_.phase == Phase::kIdle || s_.phase == Phase::kFailed) return true;
  switch (d->kind) {
    case Kind::kProbe:
      // Probes, acks and checks are passed on whoever sent them; the main-port test below applies
      // only to the other kinds.
      reaches_.OnProbe(*d, from);
      break;
    case Kind::kProbeAck:
      reaches_.OnProbeAck(*d, from, now);
      break;
    case Kind::kCheck:
      listing_.OnCheck(*d, from);
      break;
    case Kind::kRelayBound:
      // A relay binding counts only when listing_ takes the sender as the coordinator's host.
      if (listing_.FromHost(from)) reaches_.OnRelayBound(*d, from, now);
      break;
    default:
      // Believed only under the coordinator's seal for this peer: its address alone is easily
      // forged.
      if (listing_.FromMainPort(from) &&
          (!coordinator_wire::Sealed(d->kind) || listing_.SealedForUs(bytes)))
        OnCoordinator(*d, now);
      break;
  }
  Finish(now);
  return true;
}

// Introductions, relays and relay offers go to reaches_. Every other kind is treated as an answer
// about this peer's place in the listing.
void SessionCore::OnCoordinator(const coordinator_wire::Datagram& d, Millis now) {
  switch (d.kind) {
    case Kind::kIntroduced:
      reaches_.OnIntroduced(d, now);
      break;
    case Kind::kRelayed:
      reaches_.OnRelayed(d, now);
      break;
    case Kind::kIntro:
      reaches_.OnIntro(d, now);
      break;
    case Kind::kRelayOffer:
      reaches_.OnRelayOffer(d, now);
      break;
    default:
      listing_.OnAnswer(d, now);
      break;
  }
}

// The member is only queued here; Finish drops it together with the other queued members once the
// event is done.
void SessionCore::Overflow(std::uint32_t member, Millis now) {
  s_.drops.push_back(member);
  Finish(now);
}

void SessionCore::Tick(Millis now) {
  // Stale links are forgotten first.
  for (LinkId id : links_.Stale(now)) links_.Forget(id, 0);
  // Each relayed link asks to keep its relay, and the flag asks for a rebind once nothing has been
  // heard for over kRebindSilentMs. For example, heard at 10000 and now at 10800 is after 10750,
  // so the link rebinds.
  for (LinkId id : links_.All()) {
    const Link* link = links_.Find(id);
    if (link->way == Way::kRelayed)
      reaches_.KeepRelay(link->at, After(now, link->heard + kRebindSilentMs), now);
  }
  members_.Tick(now);
  // reaches_ steps only when listing_.Step returns true.
  if (listing_.Step(now)) reaches_.Step(now);
  Finish(now);
}

// A join is failed if this step lost the session, and is otherwise checked for completion, which
// may make it active before the rest runs. Outside an active session the queued flags are only
// cleared. Drops run only while the session is not lost. Each queued member still up gets a
// notice, its link is closed with the kick code, and it goes down as abuse. A loss is told to the
// game once, and then everything is torn down.
void SessionCore::Finish(Millis now) {
  if (s_.Joining()) {
    if (s_.lost) {
      join_.Fail("the session dropped this player");
    } else {
      join_.CheckDone();
    }
  }
  if (!s_.Active()) {
    s_.lost = false;
    s_.drops.clear();
    return;
  }
  while (!s_.drops.empty() && !s_.lost) {
    const std::uint32_t id = s_.drops.back();
    s_.drops.pop_back();
    Remote* r = members_.Find(id);
    // Members that are gone or already down are skipped.
    if (r == nullptr || r->down) continue;
    out_.Notice(session_wire::kSysLinkDropped, id, r->name, 0);
    if (r->link != 0) links_.Forget(r->link, session_wire::kKickCode);
    r->link = 0;
    r->ready = false;
    members_.LinkDown(id, Down::kAbuse, now);
  }
  s_.drops.clear();
  if (s_.lost) {
    s_.lost = false;
    out_.Notice(session_wire::kSysSessionLost, 0, {}, 0);
    Teardown();
  }
}

// The local peer is not listed; the host flag compares each id with host_id.
std::vector<Member> SessionCore::Present() const {
  std::vector<Member> out;
  for (const Remote& r : members_.All()) out.push_back({r.id, r.name, r.id == s_.host_id});
  return out;
}

// Only members that membership counts as live are listed, each with the way its link took.
std::vector<LinkInfo> SessionCore::LinkWays() const {
  std::vector<LinkInfo> out;
  for (const Remote& r : members_.All())
    if (members_.Live(r)) out.push_back({r.id, r.way});
  return out;
}

session_wire::DiscoveryReply SessionCore::DiscoveryInfo(std::uint16_t session_port) const {
  session_wire::DiscoveryReply info;
  info.instance = s_.instance;
  info.session_port = session_port;
  // The player count includes this peer and is capped at 255 for the one-byte field; for example,
  // two remotes give 3.
  info.players = static_cast<std::uint8_t>(std::min<std::size_t>(members_.All().size() + 1, 255));
  info.limit = static_cast<std::uint8_t>(s_.limit);
  info.name = s_.name;
  return info;
}

}  // namespace session::core
