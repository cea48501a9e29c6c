/*
 * Holds the coordinator's listed sessions, their members and relays, and turns each arriving
 * datagram or timer tick into the sends and log notes of an Actions. OnMain decodes a request and
 * dispatches it by kind. Registrations and joins must first carry a stateless cookie bound to the
 * sender's address and then pass the rate limiters. Keep-alives, introductions, relay requests and
 * leaves authenticate by session, handle and secret from the member's known IP. Tick expires
 * silent members and idle relays and probes unreachable members from the check port, and OnCheck
 * records their acknowledgements, while OnRelay binds relay sides by token and forwards traffic
 * under per-session and global budgets. The held_ counters track what each public IP holds and
 * move with every add, move and removal.
 */
#include "server/coordinator_registry.h"

#include <algorithm>
#include <cstring>

#include "codecs/siphash.h"
#include "server/request_log.h"

namespace coordinator {
namespace {

using coordinator_wire::Datagram;
using coordinator_wire::Kind;
using coordinator_wire::Refusal;

// Unreachable members are probed from the check port up to kChecks times, one of these periods
// apart, until a matching acknowledgement arrives.
constexpr auto kCheckEvery = std::chrono::seconds(1);
constexpr int kChecks = 3;
// Cookies are computed over ten-second buckets, and the current and previous buckets are both
// accepted, so a cookie stays good for between 10 and 20 seconds after it is issued.
constexpr std::int64_t kCookieSeconds = 10;
// Introductions and relay requests one member may cause within a one-second window, counted by
// MayNotify.
constexpr int kNoticesPerSecond = 20;
constexpr std::size_t kRelaysPerSession = 15;  // every pair of six players

constexpr Port kMain{Port::Kind::kMain};
constexpr Port kCheck{Port::Kind::kCheck};

// Session ids are written as 16 lowercase hex digits, zero-padded; the 17th byte holds the
// terminating NUL that snprintf writes.
std::string SessionText(std::uint64_t id) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

std::string IpText(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

// Tops a budget up for the time gone by, to at most one second's worth.
void Refill(double& budget, double rate, double seconds) {
  // Example: with rate 4000, budget 1000 and half a second gone, the result is min(4000, 3000) =
  // 3000; after a long pause it stops at 4000, never more.
  budget = std::min(rate, budget + rate * seconds);
}

}  // namespace

std::string FormatEndpoint(const Endpoint& e) {
  return IpText(e.ip) + ":" + std::to_string(e.port);
}

// Resets every field an event may fill except forward_from and forward_to, which only matter while
// forward is true.
void Actions::Clear() {
  sends.clear();
  forward = false;
  notes.clear();
}

// The global relay budget starts full, at one second's worth of bytes; the second limiter gets the
// kNetwork tier and its own per-minute option.
Registry::Registry(RegistryOptions options, RelayPorts& ports,
                   std::function<std::uint64_t()> random)
    : options_(std::move(options)),
      ports_(ports),
      random_(std::move(random)),
      join_limiter_(options_.joins_per_minute, std::chrono::minutes(1), 1 << 14),
      network_limiter_(options_.network_joins_per_minute, std::chrono::minutes(1), 1 << 12,
                       world::RateLimiter::Tier::kNetwork),
      total_bytes_(static_cast<double>(options_.relay_total_bytes_per_second)) {
  // The cookie key is drawn once per Registry, so cookies issued by an earlier instance no longer
  // verify and the client is challenged again.
  for (std::uint64_t& k : cookie_key_) k = random_();
}

// Zero is the "none" value for handles, secrets, session ids and tokens throughout, so any draw
// that comes out zero is discarded and drawn again.
std::uint64_t Registry::Random64() {
  std::uint64_t v = 0;
  while (v == 0) v = random_();
  return v;
}

// Unsealed encoding, used by challenges, checks and relay bind answers; Tell seals instead.
void Registry::Send(Actions& out, Port from, const Endpoint& to, const Datagram& d) {
  out.sends.push_back({from, to, coordinator_wire::Encode(d)});
}

// Sealed answers always leave from the main port, keyed with a value the recipient already sent:
// its cookie or its secret.
void Registry::Tell(Actions& out, const Endpoint& to, const Datagram& d,
                    const coordinator_wire::SealKey& key) {
  out.sends.push_back({kMain, to, coordinator_wire::EncodeSealed(d, key)});
}

void Registry::Refuse(Actions& out, Refusal why, const Datagram& request, const Endpoint& to) {
  Datagram d;
  d.kind = Kind::kRefused;
  d.reason = why;
  // Sealed with what the asker proved: the cookie of a registration or join, or its secret.
  const bool cookie = request.kind == Kind::kRegister || request.kind == Kind::kJoin;
  Tell(out, to, d,
       cookie ? coordinator_wire::KeyOf(request.cookie) : coordinator_wire::KeyOf(request.secret));
}

coordinator_wire::Guid Registry::Cookie(const Endpoint& from, std::int64_t bucket) const {
  std::string data(14, '\0');
  std::memcpy(data.data(), &from.ip, 4);
  std::memcpy(data.data() + 4, &from.port, 2);
  std::memcpy(data.data() + 6, &bucket, 8);
  const std::uint64_t a = siphash::Hash({cookie_key_[0], cookie_key_[1]}, data);
  const std::uint64_t b = siphash::Hash({cookie_key_[2], cookie_key_[3]}, data);
  coordinator_wire::Guid out{};
  std::memcpy(out.data(), &a, 8);
  std::memcpy(out.data() + 8, &b, 8);
  return out;
}

bool Registry::CookieOk(const coordinator_wire::Guid& cookie, const Endpoint& from,
                        Clock::time_point now, Actions& out) const {
  // Whole seconds on the steady clock divided by kCookieSeconds; at 125 s this is bucket 12, so
  // cookies from buckets 12 and 11 pass.
  const std::int64_t bucket =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() /
      kCookieSeconds;
  if (cookie == Cookie(from, bucket) || cookie == Cookie(from, bucket - 1)) return true;
  // Only an address that receives this can come back with it; nothing is kept meanwhile.
  Datagram d;
  // The challenge carries the current bucket's cookie for the client to repeat its request with;
  // the request itself is dropped, so the caller returns without any other answer.
  d.kind = Kind::kChallenge;
  d.cookie = Cookie(from, bucket);
  Send(out, kMain, from, d);
  return false;
}

// The limiters are called in order; when the address limiter says no, the network limiter is not
// called at all.
bool Registry::Allowed(const Endpoint& from, Clock::time_point now) {
  const std::string address = IpText(from.ip);
  return join_limiter_.Allow(address, now) && network_limiter_.Allow(address, now);
}

void Registry::OnMain(std::span<const std::uint8_t> bytes, const Endpoint& from,
                      Clock::time_point now, Actions& out) {
  const auto d = coordinator_wire::Decode(bytes);
  // Undecodable datagrams and those from an empty endpoint get no answer at all, not even a
  // refusal.
  if (!d || from.Empty()) return;
  switch (d->kind) {
    case Kind::kRegister:
      return Register(*d, from, now, out);
    case Kind::kJoin:
      return Join(*d, from, now, out);
    case Kind::kKeepAlive:
      return KeepAlive(*d, from, now, out);
    case Kind::kIntroduce:
      return Introduce(*d, from, now, out);
    case Kind::kRelay:
      return MakeRelay(*d, from, now, out);
    case Kind::kLeave:
      return Leave(*d, from, now, out);
    default:
      return;  // answers and notices are ours to send, not to take
  }
}

// ---- Members and what each address holds
// ---------------------------------------------------------

Registry::Member& Registry::AddMember(Session& s, std::uint32_t handle, std::uint64_t secret,
                                      const Endpoint& from, const std::vector<Endpoint>& locals,
                                      Clock::time_point now) {
  // A requested handle is kept unless it is zero or already used in this session; otherwise random
  // handles are drawn until one is free. A zero secret likewise gets a random one.
  Member m;
  m.handle = handle;
  while (m.handle == 0 || s.members.count(m.handle) != 0)
    m.handle = static_cast<std::uint32_t>(Random64());
  m.secret = secret != 0 ? secret : Random64();
  m.pub = from;
  m.locals = Local(locals);
  m.seen = now;
  // A fresh nonce per member lets OnCheck tell whose acknowledgement arrived; next_check = now
  // makes the first probe go out on the next Tick.
  m.check_nonce = Random64();
  m.checks_left = kChecks;
  m.next_check = now;
  // Every member counts against its public IP until RemoveMember or MoveMember releases it.
  ++HeldBy(from.ip).members;
  // The returned reference points into the std::map, whose elements stay valid while other members
  // are added or removed.
  return s.members[m.handle] = std::move(m);
}

void Registry::MoveMember(Member& m, const Endpoint& to) {
  // Only a change of IP moves the count; a new port on the same IP leaves held_ as it is.
  if (m.pub.ip != to.ip) {
    Release(m.pub.ip, &Held::members);
    ++HeldBy(to.ip).members;
  }
  m.pub = to;
}

void Registry::SetHost(Session& s, const Member& m) {
  s.host = m.handle;
  // The session's count moves with the listing to the new host's IP; if the IP is the same,
  // nothing changes.
  if (s.owner != m.pub.ip) {
    Release(s.owner, &Held::sessions);
    s.owner = m.pub.ip;
    ++HeldBy(s.owner).sessions;
  }
}

// A read-only lookup that, unlike HeldBy, creates no entry; an unknown IP holds nothing.
Registry::Held Registry::HeldNow(std::uint32_t ip) const {
  auto it = held_.find(ip);
  return it == held_.end() ? Held{} : it->second;
}

// Decrements one counter, never below zero, and drops the entry once all three are zero, so held_
// keeps only addresses that hold something.
void Registry::Release(std::uint32_t ip, std::size_t Held::*what) {
  auto it = held_.find(ip);
  if (it == held_.end()) return;
  if (it->second.*what > 0) --(it->second.*what);
  if (it->second.sessions == 0 && it->second.members == 0 && it->second.relays == 0)
    held_.erase(it);
}

// Removing the host leaves the session with host 0, which GameList skips and Join refuses as
// kNoHost, until a member says it hosts. The member's relays close with it.
void Registry::RemoveMember(Session& s, std::uint32_t handle, const char* why, Actions& out) {
  auto it = s.members.find(handle);
  if (it == s.members.end()) return;
  if (s.host == handle) {
    s.host = 0;
    out.notes.push_back("unlist " + SessionText(s.id) + " (host " + why + ")");
  }
  Release(it->second.pub.ip, &Held::members);
  s.members.erase(it);
  CloseRelays(s.id, handle);
}

// Members go one at a time so each releases its address count and relays. CloseRelays with handle
// 0 then closes any relay of the session still left, before the owner's session count and the
// by_game_ entry go.
void Registry::EraseSession(std::uint64_t id, Actions& out) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  Session& s = it->second;
  while (!s.members.empty()) RemoveMember(s, s.members.begin()->first, "gone", out);
  CloseRelays(id, 0);
  Release(s.owner, &Held::sessions);
  by_game_.erase({s.app, s.instance});
  sessions_.erase(it);
}

// Keeps only the non-empty private or shared addresses a client reports; anything else it told is
// dropped.
std::vector<Endpoint> Registry::Local(const std::vector<Endpoint>& told) {
  std::vector<Endpoint> out;
  for (const Endpoint& e : told)
    if (!e.Empty() && coordinator_wire::PrivateOrShared(e.ip)) out.push_back(e);
  return out;
}

std::vector<Endpoint> Registry::LocalsFor(const Member& of, const Member& to) {
  // Behind another public address, another network's private address is nobody's to probe.
  return of.pub.ip == to.pub.ip ? of.locals : std::vector<Endpoint>{};
}

// Null when either the session or the handle is unknown; relay binds use it because a relay holds
// only ids.
const Registry::Member* Registry::MemberOf(std::uint64_t session, std::uint32_t handle) const {
  auto s = sessions_.find(session);
  if (s == sessions_.end()) return nullptr;
  auto m = s->second.members.find(handle);
  return m == s->second.members.end() ? nullptr : &m->second;
}

// ---- Listing and joining
// -------------------------------------------------------------------------

void Registry::Listed(const Datagram& d, Session& s, const Member& m, const Endpoint& from,
                      Actions& out) {
  // Every registration, first or repeated, overwrites the name, counts and host, so a repeat also
  // refreshes the listing.
  s.name = session_wire::ClipName(d.name);
  s.players = d.players;
  s.limit = d.limit;
  SetHost(s, m);
  Datagram reply;
  reply.kind = Kind::kRegistered;
  reply.you = from;
  reply.session = s.id;
  reply.handle = m.handle;
  reply.secret = m.secret;
  // Sealed with the cookie the request proved, which the registrant holds before it has a secret.
  Tell(out, from, reply, coordinator_wire::KeyOf(d.cookie));
}

void Registry::Register(const Datagram& d, const Endpoint& from, Clock::time_point now,
                        Actions& out) {
  // The cookie check comes before the rate limiters, so requests from an address that never
  // received a challenge do not use up that address's allowance.
  if (!CookieOk(d.cookie, from, now, out)) return;
  if (!Allowed(from, now)) return Refuse(out, Refusal::kBusy, d, from);
  // A nameless registration is refused as unknown.
  if (d.name.empty()) return Refuse(out, Refusal::kUnknown, d, from);
  // by_game_ maps app and instance to the one session that lists that game.
  if (auto listed = by_game_.find({d.app, d.instance}); listed != by_game_.end()) {
    Session& s = sessions_.at(listed->second);
    auto host = s.members.find(s.host);
    // A repeated request, its answer lost on the way, gets the same answer.
    if (host != s.members.end() && host->second.pub == from)
      return Listed(d, s, host->second, from, out);
    // Only a member with its credentials may list the game again, from the new address the
    // cookie proved (its router gave it one, or the coordinator forgot it); to anyone else the
    // game is listed already.
    auto claimant = s.members.find(d.prev_handle);
    // Refused as kFull unless the prior session, handle and secret all match a current member.
    if (d.prev_session != s.id || claimant == s.members.end() ||
        claimant->second.secret != d.prev_secret)
      return Refuse(out, Refusal::kFull, d, from);
    Member& m = claimant->second;
    MoveMember(m, from);
    m.locals = Local(d.locals);
    m.seen = now;
    out.notes.push_back("register " + SessionText(s.id) + " " + FormatEndpoint(from) +
                        " (claimed back)");
    return Listed(d, s, m, from, out);
  }
  // New listings count against the registering IP: at most sessions_per_address listings and
  // members_per_address members.
  const Held held = HeldNow(from.ip);
  if (held.sessions >= options_.sessions_per_address ||
      held.members >= options_.members_per_address)
    return Refuse(out, Refusal::kBusy, d, from);
  if (sessions_.size() >= options_.max_sessions) return Refuse(out, Refusal::kFull, d, from);
  // A host whose coordinator restarted claims its session back under the same id.
  std::uint64_t id = d.prev_session;
  // Claiming back needs a prior id that is free now plus a nonzero handle and secret; AddMember
  // then keeps that handle and secret, so the host's old credentials stay valid.
  const bool claim =
      id != 0 && sessions_.count(id) == 0 && d.prev_handle != 0 && d.prev_secret != 0;
  if (!claim) {
    do {
      id = Random64();
    } while (sessions_.count(id) != 0);
  }
  // A fresh session starts with full relay budgets and counts against the registering IP as its
  // owner.
  Session& s = sessions_[id];
  s.id = id;
  s.app = d.app;
  s.instance = d.instance;
  s.created = now;
  s.bytes = static_cast<double>(options_.relay_bytes_per_second);
  s.packets = static_cast<double>(options_.relay_packets_per_second);
  s.refilled = now;
  s.owner = from.ip;
  ++HeldBy(from.ip).sessions;
  by_game_[{d.app, d.instance}] = id;
  const Member& m =
      AddMember(s, claim ? d.prev_handle : 0, claim ? d.prev_secret : 0, from, d.locals, now);
  out.notes.push_back("register " + SessionText(id) + " " + FormatEndpoint(from) + " " +
                      world::EscapeLogField(session_wire::ClipName(d.name)) +
                      (claim ? " (claimed back)" : ""));
  Listed(d, s, m, from, out);
}

// Refuses unless the session's host is present, then finds the member by address or by old
// credentials, or adds a new one. The answer gives the joiner its own credentials and the host's
// public address and reachability, plus the host's private addresses when both share a public IP.
void Registry::Join(const Datagram& d, const Endpoint& from, Clock::time_point now, Actions& out) {
  if (!CookieOk(d.cookie, from, now, out)) return;
  if (!Allowed(from, now)) return Refuse(out, Refusal::kBusy, d, from);
  auto it = sessions_.find(d.session);
  if (it == sessions_.end() || it->second.app != d.app)
    return Refuse(out, Refusal::kUnknown, d, from);
  Session& s = it->second;
  if (s.members.count(s.host) == 0) return Refuse(out, Refusal::kNoHost, d, from);
  Member* m = nullptr;
  for (auto& [handle, member] : s.members)
    if (member.pub == from) m = &member;  // a repeated request, or a member binding again
  if (m == nullptr && d.prev_handle != 0) {
    auto prev = s.members.find(d.prev_handle);
    if (prev != s.members.end() && prev->second.secret == d.prev_secret) {
      m = &prev->second;
      MoveMember(*m, from);  // the cookie proved the new address
    }
  }
  if (m == nullptr) {
    if (HeldNow(from.ip).members >= options_.members_per_address)
      return Refuse(out, Refusal::kBusy, d, from);
    if (s.members.size() >= options_.max_members) return Refuse(out, Refusal::kFull, d, from);
    // An old handle and secret are reused only if no current member has that handle; otherwise
    // AddMember draws new ones.
    const bool claim =
        d.prev_handle != 0 && d.prev_secret != 0 && s.members.count(d.prev_handle) == 0;
    m = &AddMember(s, claim ? d.prev_handle : 0, claim ? d.prev_secret : 0, from, d.locals, now);
    out.notes.push_back("join " + SessionText(s.id) + " " + FormatEndpoint(from));
  }
  // Refreshed on every join, new or repeated, so a member joining again updates its private
  // addresses.
  m->locals = Local(d.locals);
  m->seen = now;
  const Member& host = s.members.at(s.host);
  Datagram reply;
  reply.kind = Kind::kJoined;
  reply.handle = m->handle;
  reply.secret = m->secret;
  reply.you = from;
  reply.host = s.host;
  reply.peer = host.pub;
  // Bit 0 of flags says whether the host has answered a check.
  reply.flags = host.reachable ? 1 : 0;
  reply.locals = LocalsFor(host, *m);
  Tell(out, from, reply, coordinator_wire::KeyOf(d.cookie));
}

// ---- Members' requests
// ---------------------------------------------------------------------------

Registry::Member* Registry::Authenticate(const Datagram& d, const Endpoint& from,
                                         Clock::time_point now, Session** session, Actions& out) {
  // Success needs the session, the handle, its secret and the same IP as the member's recorded
  // address. Only the port may change here; a new IP goes through Register or Join with a cookie.
  auto it = sessions_.find(d.session);
  if (it != sessions_.end()) {
    auto m = it->second.members.find(d.handle);
    // The secret alone moves nobody to another address: that takes a cookie, which only the
    // address itself receives. The router may have given the member's socket a new port.
    if (m != it->second.members.end() && m->second.secret == d.secret &&
        m->second.pub.ip == from.ip) {
      m->second.pub.port = from.port;
      m->second.seen = now;
      *session = &it->second;
      return &m->second;
    }
  }
  // A failed leave gets no answer.
  if (d.kind != Kind::kLeave) Refuse(out, Refusal::kUnknown, d, from);
  return nullptr;
}

bool Registry::MayNotify(Member& m, Clock::time_point now) {
  // A fixed window: the count restarts once more than a second has passed since the window began.
  // Example: 20 requests by 0.1 s pass, a 21st at 0.9 s is refused, and one at 1.2 s opens a new
  // window.
  if (now - m.notices_from > std::chrono::seconds(1)) {
    m.notices_from = now;
    m.notices = 0;
  }
  return ++m.notices <= kNoticesPerSecond;
}

bool Registry::HostGone(const Session& s, Clock::time_point now) const {
  auto host = s.members.find(s.host);
  // With keepalive at 2000 ms, the host counts as gone after 4 s without a datagram; a host no
  // longer among the members counts as gone at once.
  return host == s.members.end() || now - host->second.seen >= 2 * options_.keepalive;
}

void Registry::KeepAlive(const Datagram& d, const Endpoint& from, Clock::time_point now,
                         Actions& out) {
  Session* s = nullptr;
  Member* m = Authenticate(d, from, now, &s, out);
  if (m == nullptr) return;
  // Player counts are taken only from a hosting member, and only once it holds the listing.
  if (d.flags & coordinator_wire::kHosting) {
    // The listing is its host's; another member takes it only once the host has gone quiet.
    if (s->host != m->handle && HostGone(*s, now)) {
      SetHost(*s, *m);
      out.notes.push_back("host " + SessionText(s->id) + " " + FormatEndpoint(from));
    }
    if (s->host == m->handle) {
      s->players = d.players;
      s->limit = d.limit;
    }
  } else if (s->host == m->handle) {
    s->host = 0;  // it hosts no more; whoever the session elects says so
  }
  Datagram reply;
  reply.kind = Kind::kAlive;
  reply.you = from;
  // Tells the member whether its own check succeeded and which address the coordinator sees.
  reply.flags = m->reachable ? 1 : 0;
  Tell(out, from, reply, coordinator_wire::KeyOf(m->secret));
}

Registry::Member* Registry::AskerAndTarget(const Datagram& d, const Endpoint& from,
                                           Clock::time_point now, Session** session,
                                           Member** target, Actions& out) {
  // Authenticate refuses on its own failures; an unknown target, or asking about oneself, is
  // kUnknown. The MayNotify budget is charged only after both members are found.
  Member* m = Authenticate(d, from, now, session, out);
  if (m == nullptr) return nullptr;
  auto t = (*session)->members.find(d.target);
  if (t == (*session)->members.end() || d.target == m->handle) {
    Refuse(out, Refusal::kUnknown, d, from);
    return nullptr;
  }
  if (!MayNotify(*m, now)) {
    Refuse(out, Refusal::kBusy, d, from);
    return nullptr;
  }
  *target = &t->second;
  return m;
}

void Registry::Introduce(const Datagram& d, const Endpoint& from, Clock::time_point now,
                         Actions& out) {
  Session* s = nullptr;
  Member* t = nullptr;
  Member* m = AskerAndTarget(d, from, now, &s, &t, out);
  if (m == nullptr) return;
  // The target hears of the asker first: the asker's probes and connection, sent once it has
  // its answer, must not reach the target before the introduction that says how they come.
  if (!(d.flags & coordinator_wire::kLookUpOnly)) {
    // With kLookUpOnly the asker gets the target's address but the target is not told.
    Datagram notice;
    notice.kind = Kind::kIntro;
    notice.session = s->id;
    notice.handle = m->handle;
    notice.peer = from;
    // The asker's private addresses go to the target only when both share a public IP.
    notice.locals = LocalsFor(*m, *t);
    Tell(out, t->pub, notice, coordinator_wire::KeyOf(t->secret));
  }
  Datagram reply;
  reply.kind = Kind::kIntroduced;
  reply.target = d.target;
  reply.peer = t->pub;
  reply.flags = t->reachable ? 1 : 0;
  reply.locals = LocalsFor(*t, *m);
  Tell(out, from, reply, coordinator_wire::KeyOf(m->secret));
}

void Registry::MakeRelay(const Datagram& d, const Endpoint& from, Clock::time_point now,
                         Actions& out) {
  Session* s = nullptr;
  Member* t = nullptr;
  Member* m = AskerAndTarget(d, from, now, &s, &t, out);
  if (m == nullptr) return;
  // Relay ids start at 1 from next_relay_, so 0 means that no relay exists for this pair yet.
  std::uint64_t id = 0;
  std::size_t of_session = 0;
  // One pass counts the session's relays and finds an existing relay for the pair whichever member
  // asked, so a repeated or reversed request reuses it.
  for (const auto& [key, r] : relays_) {
    if (r.session != s->id) continue;
    ++of_session;
    const auto &a = r.sides[0], &b = r.sides[1];
    if ((a.handle == m->handle && b.handle == d.target) ||
        (b.handle == m->handle && a.handle == d.target))
      id = key;
  }
  if (id == 0) {
    // The limits are max_relays overall, kRelaysPerSession per session and relays_per_address for
    // the asking IP; failing to get two ports is kFull as well.
    if (relays_.size() >= options_.max_relays || of_session >= kRelaysPerSession)
      return Refuse(out, Refusal::kFull, d, from);
    if (HeldNow(from.ip).relays >= options_.relays_per_address)
      return Refuse(out, Refusal::kBusy, d, from);
    id = ++next_relay_;
    const auto ports = ports_.Open(id);
    if (!ports) return Refuse(out, Refusal::kFull, d, from);
    Relay& fresh = relays_[id];
    fresh.session = s->id;
    // The relay counts against the asker's IP only, even though the target uses one of its sides.
    fresh.owner = from.ip;
    fresh.active = now;
    // A new relay's side 0 is the asker and side 1 the target, each with its own random token.
    const std::uint32_t handles[2] = {m->handle, d.target};
    for (int i = 0; i < 2; ++i) {
      fresh.sides[i].port = (*ports)[i];
      fresh.sides[i].token = Random64();
      fresh.sides[i].handle = handles[i];
    }
    ++HeldBy(from.ip).relays;
    out.notes.push_back("relay " + SessionText(s->id) + " ports " + std::to_string((*ports)[0]) +
                        "," + std::to_string((*ports)[1]));
  }
  const Relay& relay = relays_.at(id);
  // Each member gets its own side's port and token, and the target's offer carries the other
  // side's, so the two bind different sockets.
  const int mine = relay.sides[0].handle == m->handle ? 0 : 1;
  Datagram reply;
  reply.kind = Kind::kRelayed;
  reply.target = d.target;
  reply.relay_port = relay.sides[mine].port;
  reply.token = relay.sides[mine].token;
  Tell(out, from, reply, coordinator_wire::KeyOf(m->secret));
  Datagram offer;
  offer.kind = Kind::kRelayOffer;
  offer.session = s->id;
  offer.handle = m->handle;
  offer.relay_port = relay.sides[1 - mine].port;
  offer.token = relay.sides[1 - mine].token;
  // The offer goes to the target on every request, whether the relay is new or reused.
  Tell(out, t->pub, offer, coordinator_wire::KeyOf(t->secret));
}

void Registry::Leave(const Datagram& d, const Endpoint& from, Clock::time_point now, Actions& out) {
  Session* s = nullptr;
  if (Authenticate(d, from, now, &s, out) == nullptr) return;
  // Removes by d.handle, which Authenticate just matched; a session left empty is erased along
  // with its relays.
  RemoveMember(*s, d.handle, "left", out);
  if (s->members.empty()) EraseSession(s->id, out);
}

// Handle 0 means every relay of the session; otherwise only those with that handle on either side.
// Each closed relay releases its owner's count and hands its ports back.
void Registry::CloseRelays(std::uint64_t session, std::uint32_t handle) {
  for (auto it = relays_.begin(); it != relays_.end();) {
    const Relay& r = it->second;
    if (r.session == session &&
        (handle == 0 || r.sides[0].handle == handle || r.sides[1].handle == handle)) {
      Release(r.owner, &Held::relays);
      ports_.Close(it->first);
      it = relays_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- Time
// ----------------------------------------------------------------------------------------

void Registry::Tick(Clock::time_point now, Actions& out) {
  // Expire runs first, so checks go only to members still present.
  Expire(now, out);
  SendChecks(now, out);
}

void Registry::Expire(Clock::time_point now, Actions& out) {
  // Handles are gathered first because RemoveMember erases from the map being walked; empty
  // sessions are likewise erased only after the loop over sessions_.
  std::vector<std::uint64_t> empty;
  for (auto& [id, s] : sessions_) {
    std::vector<std::uint32_t> gone;
    for (const auto& [handle, m] : s.members)
      if (now - m.seen > options_.expire) gone.push_back(handle);
    for (std::uint32_t handle : gone) RemoveMember(s, handle, "silent", out);
    if (s.members.empty()) empty.push_back(id);
  }
  for (std::uint64_t id : empty) {
    out.notes.push_back("expire " + SessionText(id));
    EraseSession(id, out);
  }
  for (auto it = relays_.begin(); it != relays_.end();) {
    // Idle relays close even while their session lives on; relay.active moves on binds and
    // forwarded datagrams.
    if (now - it->second.active > options_.relay_idle) {
      Release(it->second.owner, &Held::relays);
      ports_.Close(it->first);
      it = relays_.erase(it);
    } else {
      ++it;
    }
  }
}

void Registry::SendChecks(Clock::time_point now, Actions& out) {
  for (auto& [id, s] : sessions_) {
    for (auto& [handle, m] : s.members) {
      // Probes stop at the first acknowledgement or after kChecks; with one second between them
      // that is three probes over about two seconds.
      if (m.reachable || m.checks_left <= 0 || now < m.next_check) continue;
      --m.checks_left;
      m.next_check = now + kCheckEvery;
      Datagram check;
      check.kind = Kind::kCheck;
      check.session = s.id;
      check.nonce = m.check_nonce;
      Send(out, kCheck, m.pub, check);
    }
  }
}

void Registry::OnCheck(std::span<const std::uint8_t> bytes, const Endpoint& from, Clock::time_point,
                       Actions& out) {
  const auto d = coordinator_wire::Decode(bytes);
  // Only kCheckAck datagrams count; the member is found by session and nonce and becomes reachable
  // once, with no further probes.
  if (!d || d->kind != Kind::kCheckAck) return;
  auto it = sessions_.find(d->session);
  if (it == sessions_.end()) return;
  for (auto& [handle, m] : it->second.members) {
    if (m.check_nonce != d->nonce || m.reachable) continue;
    m.reachable = true;
    m.checks_left = 0;
    out.notes.push_back("reachable " + SessionText(d->session) + " " + FormatEndpoint(from));
  }
}

// ---- The relay
// -----------------------------------------------------------------------------------

void Registry::OnRelay(std::uint64_t id, int side, std::span<const std::uint8_t> bytes,
                       const Endpoint& from, Clock::time_point now, Actions& out) {
  auto found = relays_.find(id);
  // Unknown relay ids, or sides other than 0 and 1, are ignored without counting a drop.
  if (found == relays_.end() || side < 0 || side > 1) return;
  Relay& relay = found->second;
  RelaySide& me = relay.sides[side];
  RelaySide& other = relay.sides[1 - side];
  // Only a datagram exactly the size of a bind request is tried as a bind; anything else, or one
  // that does not decode as a bind, is handled as traffic.
  if (bytes.size() == coordinator_wire::RequestSize(Kind::kRelayBind)) {
    const auto d = coordinator_wire::Decode(bytes);
    if (d && d->kind == Kind::kRelayBind) {
      // A side is its member's: the token, from the member's own public IP. Any port, since
      // some routers give every destination a port of their own.
      const Member* m = MemberOf(relay.session, me.handle);
      if (d->token != me.token || m == nullptr || m->pub.ip != from.ip) {
        ++dropped_;
        return;
      }
      // A repeated bind replaces the bound address, so a member whose port changed can bind again.
      me.bound = from;
      relay.active = now;
      Datagram bound;
      bound.kind = Kind::kRelayBound;
      // State 1 means the other side has not bound yet; 2 means both have.
      bound.state = other.bound.Empty() ? 1 : 2;
      Send(out, {Port::Kind::kRelay, id, side}, from, bound);
      // The side that bound first learns at once that the pair is complete: both answers
      // together are still smaller than the bind.
      if (bound.state == 2) Send(out, {Port::Kind::kRelay, id, 1 - side}, other.bound, bound);
      return;
    }
  }
  // Only the two addresses that bound with their tokens, and only once both have.
  auto s = sessions_.find(relay.session);
  // Traffic is taken only from this side's bound address, only once the other side has bound, and
  // only while the session exists.
  if (me.bound.Empty() || !(from == me.bound) || other.bound.Empty() || s == sessions_.end()) {
    ++dropped_;
    return;
  }
  Session& session = s->second;
  // Both session budgets are refilled for the same elapsed time before refilled is reset; the
  // global budget keeps its own timestamp.
  Refill(session.bytes, static_cast<double>(options_.relay_bytes_per_second),
         std::chrono::duration<double>(now - session.refilled).count());
  Refill(session.packets, static_cast<double>(options_.relay_packets_per_second),
         std::chrono::duration<double>(now - session.refilled).count());
  session.refilled = now;
  Refill(total_bytes_, static_cast<double>(options_.relay_total_bytes_per_second),
         std::chrono::duration<double>(now - total_refilled_).count());
  total_refilled_ = now;
  const auto size = static_cast<double>(bytes.size());
  // A datagram costs its size in bytes plus one packet; if any of the three budgets falls short,
  // it is dropped whole and nothing is charged.
  if (session.bytes < size || session.packets < 1 || total_bytes_ < size) {
    ++dropped_;
    return;
  }
  session.bytes -= size;
  session.packets -= 1;
  total_bytes_ -= size;
  // The socket loop resends the datagram from the other side's port, the one that side's member
  // bound to, to that member's bound address.
  out.forward = true;
  out.forward_from = {Port::Kind::kRelay, id, 1 - side};
  out.forward_to = other.bound;
  ++relayed_;
  relay.active = now;
}

// ---- What HTTP reads
// -----------------------------------------------------------------------------

std::string Registry::GameList(std::string_view app_hex, std::string_view name_hex) const {
  // Each Row carries the sort keys alongside the game it lists.
  struct Row {
    coordinator_wire::ListedGame game;
    bool named = false;
    bool room = false;
    Clock::time_point created;
    std::uint32_t owner = 0;
    std::size_t rank = 0;  // this address's how-manieth game
  };
  std::vector<Row> rows;
  for (const auto& [id, s] : sessions_) {
    auto host = s.members.find(s.host);
    // Sessions of another app, or whose host is no longer among the members, are not listed.
    if (host == s.members.end() || coordinator_wire::Hex(s.app) != app_hex) continue;
    Row row;
    row.game.session = id;
    row.game.instance = s.instance;
    row.game.name = s.name;
    row.game.players = s.players;
    row.game.limit = s.limit;
    row.game.reachable = host->second.reachable;
    // The name is compared in hex, the form the query gives it in; an empty query marks no row as
    // named.
    row.named = !name_hex.empty() &&
                coordinator_wire::Hex({reinterpret_cast<const std::uint8_t*>(s.name.data()),
                                       s.name.size()}) == name_hex;
    // A game has room while its players are below its limit.
    row.room = s.players < s.limit;
    row.created = s.created;
    row.owner = s.owner;
    rows.push_back(std::move(row));
  }
  // A game of the name the player typed first, then games with room, the newest first...
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.named != b.named) return a.named;
    if (a.room != b.room) return a.room;
    return a.created > b.created;
  });
  // ...and each address's first game before any address's second, so that one address cannot
  // fill the few rows the game shows.
  std::unordered_map<std::uint32_t, std::size_t> seen;
  // rank counts the earlier rows with the same owner: an owner with three games gets ranks 0, 1
  // and 2 in their sorted order.
  for (Row& r : rows) r.rank = seen[r.owner]++;
  // The stable sort keeps the room-then-newest order within each rank. Example: sorted a1, a2
  // (owner A) then b1 (owner B) get ranks 0, 1, 0 and come out a1, b1, a2.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.named != b.named) return a.named;
    return a.rank < b.rank;
  });
  // Cut to list_rows only after both sorts, so the rows kept are the first in the final order.
  if (rows.size() > options_.list_rows) rows.resize(options_.list_rows);
  std::vector<coordinator_wire::ListedGame> games;
  for (auto& r : rows) games.push_back(std::move(r.game));
  return coordinator_wire::FormatGameList(games);
}

// Members are counted by walking every session.
RegistryStats Registry::Stats() const {
  RegistryStats s;
  s.sessions = sessions_.size();
  for (const auto& [id, session] : sessions_) s.members += session.members.size();
  s.relays = relays_.size();
  s.relayed = relayed_;
  s.dropped = dropped_;
  return s;
}

}  // namespace coordinator
