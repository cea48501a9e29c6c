// Internet games: this peer's place at the coordinator, the ways a link is opened through the
// routers between two players (straight to an address, both routers at once after an
// introduction, the coordinator's relay), and the datagrams of all that, which share the session
// socket with the transport's so that the coordinator sees the address the router gives it.
//
// The player who opens a link (a joiner, to the host and then to every member) tries the ways in
// turn, each for a short while; the member at the other end answers probes, sends its own when
// the coordinator tells it someone wants to reach it, and binds to a relay port when offered one.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <algorithm>

#include "platform/net/enet_session.h"

namespace session {

// The name of each single way; any other value of Way, such as several bits cast together, gets
// "?".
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

namespace enet_detail {
namespace {

using coordinator_wire::Datagram;
using coordinator_wire::Kind;

// ENet keeps the host in network order and Endpoint in host order, so only the host is swapped;
// both keep the port in host order.
Endpoint FromEnet(const ENetAddress& a) { return {ntohl(a.host), a.port}; }

ENetAddress ToEnet(const Endpoint& e) {
  ENetAddress a{};
  a.host = htonl(e.ip);
  a.port = e.port;
  return a;
}

// Keeps the first place of each endpoint and skips empty ones, so a list built from the address
// the coordinator saw and then the peer's local addresses is probed in that order, each once.
void AddCandidate(std::vector<Endpoint>& list, const Endpoint& e) {
  if (!e.Empty() && std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
}

// True once `at` is now or past, as After judges it; a timer set to `now` is due at once.
bool Due(enet_uint32 now, enet_uint32 at) { return !After(at, now); }

// The text that FailJoin leaves as the join's LastError when the coordinator refuses the join to a
// host.
const char* RefusalText(coordinator_wire::Refusal why) {
  switch (why) {
    case coordinator_wire::Refusal::kUnknown:
      return "the game is no longer listed";
    case coordinator_wire::Refusal::kFull:
      return "the game is full";
    case coordinator_wire::Refusal::kNoHost:
      return "the game has no host at the moment";
    case coordinator_wire::Refusal::kBusy:
      return "the coordinator of Internet games is busy";
  }
  return "the coordinator refused";
}

}  // namespace

// Clears `known` first, so a blank host, a zero port or a failed lookup leaves the coordinator
// unknown and CoordinatorStep then does nothing. Only the first IPv4 result is used; its host
// stays in network order as ENet wants, and the port comes from the config because no service is
// looked up.
bool EnetService::ResolveCoordinator() {
  coordinator_.known = false;
  if (config_.coordinator_host.empty() || config_.coordinator_port == 0) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(config_.coordinator_host.c_str(), nullptr, &hints, &list) != 0 || !list)
    return false;
  coordinator_.address.host = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  coordinator_.address.port = config_.coordinator_port;
  freeaddrinfo(list);
  coordinator_.known = true;
  return true;
}

// Resets the cookie and the try count and sets `next` to now, so the next CoordinatorStep sends at
// once; `since` starts the kCoordinatorAnswerMs wait. The handle and secret are kept so that
// Register and Join can offer them again as the previous place.
void EnetService::StartListing(Listing state, std::uint64_t session, bool join_host) {
  Coordinator& c = coordinator_;
  const enet_uint32 now = enet_time_get();
  c.state = state;
  c.session = session;
  c.join_host = join_host;
  c.cookie = {};
  c.since = now;
  c.next = now;
  c.tries = 0;
}

// The coordinator's host with any port: its main port, the check port above it, or a relay port it
// offered.
Endpoint EnetService::CoordinatorAt(std::uint16_t port) const {
  return {ntohl(coordinator_.address.host), port};
}

// Writes straight on the ENet host's socket, bypassing ENet's protocol, so the datagram leaves
// from the session port and the routers map it like the transport's own traffic. Nothing is sent
// without a host, and the send result is not looked at.
void EnetService::SendRaw(const Endpoint& to, const Datagram& d) {
  if (host_ == nullptr) return;
  const Bytes bytes = coordinator_wire::Encode(d);
  ENetBuffer buffer;
  buffer.data = const_cast<std::uint8_t*>(bytes.data());
  buffer.dataLength = bytes.size();
  const ENetAddress address = ToEnet(to);
  enet_socket_send(host_->socket, &address, &buffer, 1);
}

// Stamps the session id, handle and secret of this peer's place at the coordinator; callers fill
// in only the kind and its fields.
void EnetService::AskCoordinator(Datagram d) {
  d.session = coordinator_.session;
  d.handle = coordinator_.handle;
  d.secret = coordinator_.secret;
  SendRaw(CoordinatorAt(coordinator_.address.port), d);
}

// A host bound to one address offers that address alone; otherwise every IPv4 interface that is up
// and not loopback, with the session port, up to kMaxLocals. A failed getifaddrs gives an empty
// list. host_ must be set.
std::vector<Endpoint> EnetService::LocalAddresses() const {
  std::vector<Endpoint> out;
  const std::uint16_t port = host_->address.port;
  if (host_->address.host != ENET_HOST_ANY) {
    out.push_back({ntohl(host_->address.host), port});
    return out;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr && out.size() < coordinator_wire::kMaxLocals;
       i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    AddCandidate(out, {ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr), port});
  }
  freeifaddrs(list);
  return out;
}

// Says goodbye only when listed, then forgets the place and all reaches, punches and relay
// bindings, but keeps the resolved coordinator address so that a later listing need not look it up
// again.
void EnetService::LeaveListing() {
  if (Listed()) {
    Datagram d;
    d.kind = Kind::kLeave;
    AskCoordinator(d);
  }
  const bool known = coordinator_.known;
  const ENetAddress address = coordinator_.address;
  coordinator_ = Coordinator{};
  coordinator_.known = known;
  coordinator_.address = address;
  reaches_.clear();
  punches_.clear();
  relay_bindings_.clear();
}

// The count includes this peer: three members make four players. A bound peer sends a keepalive at
// once when the count or its hosting changed, else every keepalive_ms, never more often than every
// 100 ms.
void EnetService::CoordinatorStep(enet_uint32 now) {
  Coordinator& c = coordinator_;
  if (!c.known || phase_ == Phase::kIdle || phase_ == Phase::kFailed) return;
  const int players = static_cast<int>(members_.size()) + 1;
  if (c.state == Listing::kBound &&
      (c.players_told != players || c.hosting_told != is_host_ || Due(now, c.next))) {
    Datagram d;
    d.kind = Kind::kKeepAlive;
    d.flags = is_host_ ? coordinator_wire::kHosting : 0;
    d.players = static_cast<std::uint8_t>(std::min(players, 255));
    d.limit = static_cast<std::uint8_t>(std::clamp(limit_, 0, 255));
    AskCoordinator(d);
    c.players_told = players;
    c.hosting_told = is_host_;
    c.next = now + static_cast<enet_uint32>(std::max(config_.keepalive_ms, 100));
  } else if (c.state == Listing::kRegistering && Due(now, c.next)) {
    // Only a host registers; a peer that stopped hosting in this state drops its listing.
    if (!is_host_) {
      c.state = Listing::kOff;
    } else {
      Datagram d;
      d.kind = Kind::kRegister;
      d.app = config_.app;
      d.instance = instance_;
      d.cookie = c.cookie;
      d.limit = static_cast<std::uint8_t>(std::clamp(limit_, 0, 255));
      d.players = static_cast<std::uint8_t>(std::min(players, 255));
      d.name = session_name_;
      d.locals = LocalAddresses();
      // After a restart of the coordinator, the session keeps its id.
      d.prev_session = c.session;
      d.prev_handle = c.handle;
      d.prev_secret = c.secret;
      SendRaw(CoordinatorAt(c.address.port), d);
      // The first five tries go out every kRegisterEveryMs, later ones every kRegisterRetryMs;
      // joins below switch after eight tries.
      c.next = now + (++c.tries > 5 ? kRegisterRetryMs : kRegisterEveryMs);
    }
  } else if (c.state == Listing::kJoining) {
    // Only the first join, to the host while still connecting, gives up when the coordinator stays
    // silent; a rejoin after a restart keeps asking.
    if (c.join_host && phase_ == Phase::kConnecting && now - c.since > kCoordinatorAnswerMs) {
      FailJoin("the coordinator of Internet games does not answer");
      return;
    }
    if (Due(now, c.next)) {
      Datagram d;
      d.kind = Kind::kJoin;
      d.app = config_.app;
      d.session = c.session;
      d.cookie = c.cookie;
      d.locals = LocalAddresses();
      d.prev_handle = c.handle;
      d.prev_secret = c.secret;
      SendRaw(CoordinatorAt(c.address.port), d);
      c.next = now + (++c.tries > 8 ? kRegisterRetryMs : kAskEveryMs);
    }
  }
  // Reaches are stepped first and finished ones removed before the punches and relay bindings are
  // served.
  for (std::size_t i = 0; i < reaches_.size(); ++i) ReachStep(reaches_[i], now);
  std::erase_if(reaches_, [](const Reach& r) { return r.done; });
  PunchStep(now);
}

void EnetService::OnCoordinator(const Datagram& d, enet_uint32 now) {
  Coordinator& c = coordinator_;
  switch (d.kind) {
    case Kind::kChallenge:
      // The cookie is echoed in the next request, which goes out at once instead of waiting for
      // the retry timer.
      if (c.state == Listing::kRegistering || c.state == Listing::kJoining) {
        c.cookie = d.cookie;
        c.next = now;
      }
      break;
    case Kind::kRegistered:
      if (c.state == Listing::kRegistering && is_host_) {
        c.session = d.session;
        c.handle = d.handle;
        c.secret = d.secret;
        c.you = d.you;
        OnBound(now);
      }
      break;
    case Kind::kJoined:
      if (c.state == Listing::kJoining) {
        c.handle = d.handle;
        c.secret = d.secret;
        c.you = d.you;
        c.host_handle = d.host;
        c.host_addresses.clear();
        AddCandidate(c.host_addresses, d.peer);
        for (const Endpoint& e : d.locals) AddCandidate(c.host_addresses, e);
        // The host's address as the coordinator saw it comes first, then its local ones; a set
        // flag bit or the same public IP as this peer makes a direct link likely, which StartReach
        // rewards with the shorter direct wait.
        c.host_likely = (d.flags & 1) != 0 || d.peer.ip == d.you.ip;
        OnBound(now);
      }
      break;
    case Kind::kAlive:
      if (Listed()) c.you = d.you;
      break;
    case Kind::kRefused:
      if (c.state == Listing::kBound && d.reason == coordinator_wire::Refusal::kUnknown) {
        // The coordinator has forgotten this place (it restarted): claim it back.
        StartListing(is_host_ ? Listing::kRegistering : Listing::kJoining, c.session, false);
      } else if (c.state == Listing::kJoining && c.join_host && phase_ == Phase::kConnecting) {
        // Any other refusal while still listing only delays the next try.
        FailJoin(RefusalText(d.reason));
      } else if (c.state == Listing::kRegistering || c.state == Listing::kJoining) {
        c.next = now + kRegisterRetryMs;
      }
      break;
    case Kind::kIntroduced:
      // Each open reach to that target that is not relaying takes the member's addresses and
      // starts probing now, with the deadline of its current way.
      for (Reach& r : reaches_) {
        if (r.done || r.answered || r.handle != d.target || r.way == Way::kRelayed) continue;
        r.answered = true;
        AddCandidate(r.candidates, d.peer);
        for (const Endpoint& e : d.locals) AddCandidate(r.candidates, e);
        r.deadline = now + (r.way == Way::kPunched ? kPunchMs : kDirectMs);
        r.next_probe = now;
      }
      break;
    case Kind::kRelayed:
      for (Reach& r : reaches_) {
        if (r.done || r.answered || r.handle != d.target || r.way != Way::kRelayed) continue;
        r.answered = true;
        r.relay = CoordinatorAt(d.relay_port);
        r.relay_token = d.token;
        r.deadline = now + kRelayMs;
        r.next_probe = now;
      }
      break;
    case Kind::kIntro: {
      if (!Listed() || d.session != c.session || d.handle == 0) break;
      // Someone wants to reach this peer: its addresses are probed from here too, so both routers
      // open at once.
      auto it = std::find_if(punches_.begin(), punches_.end(),
                             [&](const Punch& p) { return p.handle == d.handle; });
      if (it == punches_.end() && punches_.size() >= kMaxPunches) {
        // Full: the oldest that has stopped probing is kept for its addresses only; it goes.
        it = std::min_element(punches_.begin(), punches_.end(),
                              [](const Punch& a, const Punch& b) { return After(b.until, a.until); });
        // When the oldest punch is still probing, the new introduction is dropped rather than
        // cutting it short.
        if (!After(now, it->until)) break;
      } else if (it == punches_.end()) {
        it = punches_.insert(punches_.end(), Punch{});
      }
      it->handle = d.handle;
      it->to.clear();
      AddCandidate(it->to, d.peer);
      for (const Endpoint& e : d.locals) AddCandidate(it->to, e);
      it->until = now + kPunchMs + kAnswerWaitMs;
      it->next = now;
      break;
    }
    case Kind::kRelayOffer: {
      if (!Listed() || d.session != c.session) break;
      const Endpoint relay = CoordinatorAt(d.relay_port);
      auto it = std::find_if(relay_bindings_.begin(), relay_bindings_.end(),
                             [&](const RelayBinding& b) { return b.relay == relay; });
      if (it == relay_bindings_.end() && relay_bindings_.size() >= kMaxRelayBinds) {
        // Full: the oldest that is bound or has given up goes.
        it = std::min_element(
            relay_bindings_.begin(), relay_bindings_.end(),
            [](const RelayBinding& a, const RelayBinding& b) { return After(b.at, a.at); });
        // Likewise a binding still trying within its time is kept and the offer dropped.
        if (!it->bound && !After(now, it->until)) break;
        it->bound = false;
      } else if (it == relay_bindings_.end()) {
        it = relay_bindings_.insert(relay_bindings_.end(), RelayBinding{});
      }
      it->relay = relay;
      it->bound = false;
      it->token = d.token;
      it->until = now + kRelayBindMs;
      it->next = now;
      it->at = now;
      break;
    }
    default:
      break;
  }
}

// Records what the coordinator now knows, so the next keepalive waits for a change or the timer.
void EnetService::OnBound(enet_uint32 now) {
  Coordinator& c = coordinator_;
  c.state = Listing::kBound;
  c.players_told = static_cast<int>(members_.size()) + 1;
  c.hosting_told = is_host_;
  c.next = now + static_cast<enet_uint32>(std::max(config_.keepalive_ms, 100));
  if (c.join_host) {
    c.join_host = false;
    // A first join goes on to reach the host (member 0) at the addresses that came with the
    // answer; a peer that is no longer connecting does not.
    if (phase_ == Phase::kConnecting) StartReach(0, c.host_handle, c.host_addresses, now);
    return;
  }
  // Listed after the others met this peer: they learn where the coordinator knows it.
  SendContact();
}

// Tells every member this peer's session id and handle, which they need before they can ask the
// coordinator to introduce or relay them to it.
void EnetService::SendContact() {
  const Bytes contact = session_wire::EncodeContact({coordinator_.session, coordinator_.handle});
  for (Remote& r : members_) Post(r, contact);
}

void EnetService::StartReach(std::uint32_t member, std::uint32_t handle,
                             std::vector<Endpoint> candidates, enet_uint32 now) {
  Reach reach;
  reach.member = member;
  reach.handle = handle;
  reach.candidates = std::move(candidates);
  reach.way = Way::kDirect;
  if (config_.ways & static_cast<unsigned>(Way::kDirect)) {
    reach.next_probe = now;
    reach.next_ask = now;
    // The host's addresses came with the answer to the join; a member's others are looked up.
    reach.answered = member == 0 || handle == 0;
    reach.deadline = member == 0 ? now + (coordinator_.host_likely ? kDirectMs : kDirectUnlikelyMs)
                                 : now + (reach.answered ? kDirectMs : kAnswerWaitMs);
  } else {
    // Without the direct way the reach starts at the first allowed one; when none is allowed it is
    // finished at once and never queued.
    NextWay(reach, now);
  }
  if (!reach.done) reaches_.push_back(std::move(reach));
}

// The current way counts as tried only when it is allowed; a later way is skipped when it is not
// allowed, when there is no handle or no coordinator, or when the listing is off. With ways 5
// (direct and relayed), a direct reach that times out skips punching and goes to the relay.
void EnetService::NextWay(Reach& reach, enet_uint32 now) {
  static constexpr Way kOrder[] = {Way::kDirect, Way::kPunched, Way::kRelayed};
  std::size_t i = 0;
  while (i < 3 && kOrder[i] != reach.way) ++i;
  // A reach that starts without its first way enters the loop at that way itself.
  const bool started = (config_.ways & static_cast<unsigned>(reach.way)) != 0;
  for (std::size_t k = started ? i + 1 : i; k < 3; ++k) {
    const Way way = kOrder[k];
    if (!(config_.ways & static_cast<unsigned>(way)) || reach.handle == 0 || !coordinator_.known ||
        coordinator_.state == Listing::kOff)
      continue;
    reach.way = way;
    reach.asked = false;
    reach.answered = false;
    reach.next_ask = now;
    reach.next_probe = now;
    reach.deadline = now + kAnswerWaitMs;
    return;
  }
  // With no way left a reach made while connecting or meshing fails the whole join.
  reach.done = true;
  if (phase_ == Phase::kConnecting || phase_ == Phase::kMeshing) {
    FailJoin(reach.member == 0 ? "the host cannot be reached"
                               : "a player of the session cannot be reached");
  }
}

void EnetService::ReachStep(Reach& reach, enet_uint32 now) {
  if (reach.done) return;
  if (reach.member != 0) {
    const Remote* r = FindRemote(reach.member);
    // A member that left, or whose link came up another way, needs no more reaching.
    if (r == nullptr || r->peer != nullptr) {
      reach.done = true;  // gone meanwhile, or reached on its own
      return;
    }
  }
  if (!reach.answered) {
    // While the coordinator has not answered yet, a non-direct way's deadline is kept ahead of now
    // for up to kCoordinatorAnswerMs, so waiting for a place does not use up its ways.
    if (!Listed()) {
      // Still taking its place at the coordinator: the phase waits for that a while.
      if (reach.way != Way::kDirect && coordinator_.state != Listing::kOff &&
          now - coordinator_.since < kCoordinatorAnswerMs)
        reach.deadline = std::max(reach.deadline, now + 1);
    } else if (Due(now, reach.next_ask)) {
      reach.next_ask = now + kAskEveryMs;
      Datagram d;
      d.kind = reach.way == Way::kRelayed ? Kind::kRelay : Kind::kIntroduce;
      d.target = reach.handle;
      // In the direct phase only where else the member is; the introduction comes after.
      d.flags = reach.way == Way::kDirect ? coordinator_wire::kLookUpOnly : 0;
      AskCoordinator(d);
    }
  }
  // A relayed reach binds only once it has a relay and token; the others probe every known
  // address, each kProbeEveryMs.
  if (Due(now, reach.next_probe) && (reach.way != Way::kRelayed || reach.answered)) {
    reach.next_probe = now + kProbeEveryMs;
    Datagram d;
    if (reach.way == Way::kRelayed) {
      d.kind = Kind::kRelayBind;
      d.token = reach.relay_token;
      SendRaw(reach.relay, d);
    } else {
      d.kind = Kind::kProbe;
      d.instance = instance_;
      d.handle = coordinator_.handle;
      d.target = reach.handle;
      for (const Endpoint& e : reach.candidates) SendRaw(e, d);
    }
  }
  if (After(now, reach.deadline)) NextWay(reach, now);
}

// Marked done before connecting; a link to the host is opened only while still connecting, and one
// to a member only while it exists, has no peer and is not down.
void EnetService::Reached(Reach& reach, const Endpoint& at, Way way) {
  reach.done = true;
  ENetAddress address = ToEnet(at);
  if (reach.member == 0) {
    if (phase_ == Phase::kConnecting) ConnectToHost(address, way);
    return;
  }
  Remote* r = FindRemote(reach.member);
  if (r != nullptr && r->peer == nullptr && !r->down) ConnectToMember(*r, address, way);
}

// A probe ack that carries a handle is matched by it; one without (a peer with no place at the
// coordinator) by its source among the candidates. The first open reach wins.
EnetService::Reach* EnetService::FindReach(std::uint32_t handle, const Endpoint& from) {
  for (Reach& r : reaches_) {
    if (r.done) continue;
    if (handle != 0
            ? r.handle == handle
            : std::find(r.candidates.begin(), r.candidates.end(), from) != r.candidates.end())
      return &r;
  }
  return nullptr;
}

// Each punch probes its addresses every kProbeEveryMs until `until`; each relay binding resends
// its bind until bound or out of time.
void EnetService::PunchStep(enet_uint32 now) {
  Datagram probe;
  probe.kind = Kind::kProbe;
  probe.instance = instance_;
  probe.handle = coordinator_.handle;
  for (Punch& p : punches_) {
    if (After(now, p.until) || !Due(now, p.next)) continue;
    p.next = now + kProbeEveryMs;
    probe.target = p.handle;
    for (const Endpoint& e : p.to) SendRaw(e, probe);
  }
  for (RelayBinding& b : relay_bindings_) {
    if (b.bound || After(now, b.until) || !Due(now, b.next)) continue;
    b.next = now + kProbeEveryMs;
    Datagram bind;
    bind.kind = Kind::kRelayBind;
    bind.token = b.token;
    SendRaw(b.relay, bind);
  }
  // Spent punches stay kWayMemoryMs longer, and bindings kWayMemoryMs from their offer, so WayOf
  // can still tell how a new link came.
  std::erase_if(punches_, [&](const Punch& p) {
    return After(now, p.until) && now - p.until > kWayMemoryMs;
  });
  std::erase_if(relay_bindings_, [&](const RelayBinding& b) { return now - b.at > kWayMemoryMs; });
}

// The relay is checked first, then any punched address; anything else counts as direct.
Way EnetService::WayOf(const ENetAddress& address) const {
  const Endpoint e = FromEnet(address);
  for (const RelayBinding& b : relay_bindings_)
    if (b.relay == e) return Way::kRelayed;
  for (const Punch& p : punches_)
    if (std::find(p.to.begin(), p.to.end(), e) != p.to.end()) return Way::kPunched;
  return Way::kDirect;
}

// False hands the datagram back as not a coordinator datagram; a malformed one, or one arriving
// while idle or failed, is swallowed.
bool EnetService::OnRaw(const ENetAddress& from, std::span<const std::uint8_t> bytes) {
  if (!coordinator_wire::LooksLikeOurs(bytes)) return false;
  const auto d = coordinator_wire::Decode(bytes);
  if (!d || phase_ == Phase::kIdle || phase_ == Phase::kFailed) return true;
  const Endpoint src = FromEnet(from);
  const enet_uint32 now = enet_time_get();
  const bool from_coordinator_host =
      coordinator_.known && src.ip == ntohl(coordinator_.address.host);
  switch (d->kind) {
    case Kind::kProbe:
      // Anyone who knows the session may learn that it is here: the answer is no larger.
      if (d->instance == instance_) {
        Datagram ack;
        ack.kind = Kind::kProbeAck;
        ack.instance = instance_;
        ack.handle = coordinator_.handle;
        ack.target = d->handle;
        SendRaw(src, ack);
      }
      break;
    case Kind::kProbeAck:
      // An ack must name this peer's handle. An ack to a relaying reach means the punch got
      // through after all and is used as punched.
      if (d->instance == instance_ && d->target == coordinator_.handle) {
        if (Reach* r = FindReach(d->handle, src); r != nullptr && r->way != Way::kRelayed) {
          Reached(*r, src, r->way);
        } else if (r != nullptr) {
          Reached(*r, src, Way::kPunched);  // the punch came through after all
        }
      }
      break;
    case Kind::kCheck:
      // The coordinator checks reachability from the port above its main one; only that port, for
      // this session, gets an echo.
      if (from_coordinator_host && src.port == coordinator_.address.port + 1 && Listed() &&
          d->session == coordinator_.session) {
        Datagram ack = *d;
        ack.kind = Kind::kCheckAck;
        SendRaw(src, ack);
      }
      break;
    case Kind::kRelayBound:
      // Relay confirmations come from relay ports of the coordinator's host, not its main port.
      if (!from_coordinator_host) break;
      for (RelayBinding& b : relay_bindings_)
        if (b.relay == src) b.bound = true;
      for (Reach& r : reaches_) {
        if (!r.done && r.way == Way::kRelayed && r.answered && r.relay == src && d->state == 2)
          Reached(r, src, Way::kRelayed);
      }
      break;
    default:
      // Every other kind is taken only from the coordinator's main port.
      if (from_coordinator_host && src.port == coordinator_.address.port) OnCoordinator(*d, now);
      break;
  }
  return true;
}

// Under mu_, since the game calls this from its own thread: each live member with the way its link
// took.
std::vector<LinkInfo> EnetService::Links() const {
  std::lock_guard lock(mu_);
  std::vector<LinkInfo> out;
  for (const Remote& r : members_)
    if (Live(r)) out.push_back({r.id, r.way});
  return out;
}

}  // namespace enet_detail
}  // namespace session
