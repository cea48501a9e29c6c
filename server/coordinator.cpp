#include "server/coordinator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>

#include "server/http_limits.h"
#include "server/random_bytes.h"
#include "server/siphash.h"

namespace coordinator {
namespace {

using coordinator_wire::Datagram;
using coordinator_wire::Kind;
using coordinator_wire::Refusal;

constexpr int kDatagramsPerPass = 256;
constexpr int kRelayDatagramsPerPass = 64;
constexpr auto kTick = std::chrono::milliseconds(250);
constexpr auto kCheckEvery = std::chrono::seconds(1);
constexpr int kChecks = 3;
constexpr std::int64_t kCookieSeconds = 10;
constexpr int kNoticesPerSecond = 20;
constexpr std::size_t kRelaysPerSession = 15;  // every pair of six players
constexpr std::size_t kDatagramMax = 4096;     // the transport's largest datagram
constexpr int kMainBuffer = 4 << 20;

sockaddr_in Address(const Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(e.ip);
  a.sin_port = htons(e.port);
  return a;
}

int OpenUdp(std::uint32_t ip, std::uint16_t port, int buffer = 0) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in a = Address({ip, port});
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

std::string SessionText(std::uint64_t id) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

}  // namespace

std::string FormatEndpoint(const Endpoint& e) {
  return std::to_string(e.ip >> 24) + "." + std::to_string((e.ip >> 16) & 255) + "." +
         std::to_string((e.ip >> 8) & 255) + "." + std::to_string(e.ip & 255) + ":" +
         std::to_string(e.port);
}

Coordinator::Coordinator(CoordinatorOptions options)
    : options_(std::move(options)),
      join_limiter_(options_.joins_per_minute, std::chrono::minutes(1), 1 << 14),
      list_limiter_(120, std::chrono::minutes(1), 1 << 14),
      log_(options_.log) {
  for (const auto& p : options_.trusted_proxies) proxies_.Add(p);
  world::RandomBytes(reinterpret_cast<std::uint8_t*>(cookie_key_.data()), sizeof cookie_key_);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  next_relay_port_ = options_.relay_first;
  world::ApplyHttpLimits(http_, 8);
  http_.Get("/games",
            [this](const httplib::Request& req, httplib::Response& res) { List(req, res); });
  http_.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (!log_) return;
    log_.Write(world::LogTime(std::time(nullptr)) + " " + world::EscapeLogField(Client(req)) + " " +
               world::EscapeLogField(req.method) + " " + world::EscapeLogField(req.path) + " " +
               std::to_string(res.status) + " " + std::to_string(res.body.size()));
  });
}

Coordinator::~Coordinator() {
  Stop();
  for (auto& r : relays_)
    for (RelaySide& side : r->sides) CloseFd(side.fd);
  CloseFd(main_fd_);
  CloseFd(check_fd_);
  CloseFd(wake_fd_);
}

bool Coordinator::Bind(const std::string& host, int port) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1 || port < 0 || port > 65534) return false;
  const std::uint32_t ip = ntohl(address.s_addr);
  for (int attempt = 0; attempt < (port == 0 ? 64 : 1); ++attempt) {
    main_fd_ = OpenUdp(ip, static_cast<std::uint16_t>(port), kMainBuffer);
    const std::uint16_t p = main_fd_ >= 0 ? PortOf(main_fd_) : 0;
    if (p != 0 && p < 65535) {
      check_fd_ = OpenUdp(ip, static_cast<std::uint16_t>(p + 1));
      if (check_fd_ >= 0 && http_.bind_to_port(host, p)) {
        port_ = p;
        return true;
      }
    }
    CloseFd(main_fd_);
    CloseFd(check_fd_);
  }
  return false;
}

bool Coordinator::Run() {
  run_started_ = true;
  bool ok = true;
  if (!stop_) {
    std::thread udp([this] { ServeUdp(); });
    ok = http_.listen_after_bind();
    stop_ = true;
    std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    udp.join();
  }
  run_done_ = true;
  return ok;
}

void Coordinator::Stop() {
  stop_ = true;
  std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  if (!run_started_) return;
  for (int i = 0; i < 2000 && !http_.is_running() && !run_done_; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  http_.stop();
}

CoordinatorStats Coordinator::Stats() const {
  std::lock_guard lock(mu_);
  CoordinatorStats s;
  s.sessions = sessions_.size();
  for (const auto& [id, session] : sessions_) s.members += session.members.size();
  for (const auto& r : relays_) s.relays += r->session != 0 ? 1 : 0;
  s.relayed = relayed_;
  s.dropped = dropped_;
  return s;
}

void Coordinator::Note(const std::string& what) {
  if (log_) log_.Write(world::LogTime(std::time(nullptr)) + " " + what);
}

std::uint64_t Coordinator::Random64() {
  std::uint64_t v = 0;
  while (v == 0) world::RandomBytes(reinterpret_cast<std::uint8_t*>(&v), sizeof v);
  return v;
}

// ---- The UDP side ------------------------------------------------------------------------------

void Coordinator::ServeUdp() {
  std::vector<pollfd> fds;
  std::vector<std::pair<Relay*, int>> owners;  // the relay side of each pollfd past the third
  std::array<std::uint8_t, kDatagramMax + 1> buffer{};
  Clock::time_point next_tick = Clock::now();
  auto receive = [&](int fd, Endpoint& from) -> std::ptrdiff_t {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) return -1;
    from = {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
    // A datagram larger than any the transport sends is dropped whole.
    return static_cast<std::size_t>(n) > kDatagramMax ? 0 : n;
  };
  while (!stop_) {
    fds.clear();
    owners.clear();
    fds.push_back({main_fd_, POLLIN, 0});
    fds.push_back({check_fd_, POLLIN, 0});
    fds.push_back({wake_fd_, POLLIN, 0});
    {
      std::lock_guard lock(mu_);
      for (auto& r : relays_) {
        if (r->session == 0) continue;
        for (int side = 0; side < 2; ++side) {
          fds.push_back({r->sides[side].fd, POLLIN, 0});
          owners.emplace_back(r.get(), side);
        }
      }
    }
    const int wait =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kTick).count());
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
    if (fds[2].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof count);
    }
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mu_);
    Endpoint from;
    // Bounded work on every port each pass: a flood at one of them leaves the others served.
    if (fds[0].revents & POLLIN) {
      for (int i = 0; i < kDatagramsPerPass; ++i) {
        const auto n = receive(main_fd_, from);
        if (n < 0) break;
        OnMain({buffer.data(), static_cast<std::size_t>(n)}, from, now);
      }
    }
    if (fds[1].revents & POLLIN) {
      for (int i = 0; i < kDatagramsPerPass; ++i) {
        const auto n = receive(check_fd_, from);
        if (n < 0) break;
        OnCheck({buffer.data(), static_cast<std::size_t>(n)}, from);
      }
    }
    for (std::size_t i = 0; i < owners.size(); ++i) {
      if (!(fds[i + 3].revents & POLLIN)) continue;
      auto [relay, side] = owners[i];
      for (int k = 0; k < kRelayDatagramsPerPass && relay->session != 0; ++k) {
        const auto n = receive(relay->sides[side].fd, from);
        if (n < 0) break;
        OnRelay(*relay, side, {buffer.data(), static_cast<std::size_t>(n)}, from, now);
      }
    }
    if (now >= next_tick) {
      next_tick = now + kTick;
      Expire(now);
      SendChecks(now);
    }
    // Relays closed during the pass go now that no pollfd refers to them.
    std::erase_if(relays_, [](const std::unique_ptr<Relay>& r) {
      if (r->session != 0) return false;
      for (RelaySide& side : r->sides) CloseFd(side.fd);
      return true;
    });
  }
}

void Coordinator::Send(int fd, const Datagram& d, const Endpoint& to) {
  const coordinator_wire::Bytes bytes = coordinator_wire::Encode(d);
  sockaddr_in a = Address(to);
  (void)sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(&a), sizeof a);
}

void Coordinator::Refuse(Refusal why, const Endpoint& to) {
  Datagram d;
  d.kind = Kind::kRefused;
  d.reason = why;
  Send(main_fd_, d, to);
}

coordinator_wire::Guid Coordinator::Cookie(const Endpoint& from, std::int64_t bucket) const {
  std::string data(14, '\0');
  std::memcpy(data.data(), &from.ip, 4);
  std::memcpy(data.data() + 4, &from.port, 2);
  std::memcpy(data.data() + 6, &bucket, 8);
  const std::uint64_t a = world::SipHash({cookie_key_[0], cookie_key_[1]}, data);
  const std::uint64_t b = world::SipHash({cookie_key_[2], cookie_key_[3]}, data);
  coordinator_wire::Guid out{};
  std::memcpy(out.data(), &a, 8);
  std::memcpy(out.data() + 8, &b, 8);
  return out;
}

bool Coordinator::CookieOk(const coordinator_wire::Guid& cookie, const Endpoint& from,
                           Clock::time_point now) {
  const std::int64_t bucket =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() /
      kCookieSeconds;
  if (cookie == Cookie(from, bucket) || cookie == Cookie(from, bucket - 1)) return true;
  // Only an address that receives this can come back with it; nothing is kept meanwhile.
  Datagram d;
  d.kind = Kind::kChallenge;
  d.cookie = Cookie(from, bucket);
  Send(main_fd_, d, from);
  return false;
}

void Coordinator::OnMain(std::span<const std::uint8_t> bytes, const Endpoint& from,
                         Clock::time_point now) {
  const auto d = coordinator_wire::Decode(bytes);
  if (!d || from.Empty()) return;
  switch (d->kind) {
    case Kind::kRegister:
      return Register(*d, from, now);
    case Kind::kJoin:
      return Join(*d, from, now);
    case Kind::kKeepAlive:
      return KeepAlive(*d, from, now);
    case Kind::kIntroduce:
      return Introduce(*d, from, now);
    case Kind::kRelay:
      return MakeRelay(*d, from, now);
    case Kind::kLeave:
      return Leave(*d, from);
    default:
      return;  // answers and notices are ours to send, not to take
  }
}

Coordinator::Member Coordinator::NewMember(Session& s, std::uint32_t handle, std::uint64_t secret,
                                           const Endpoint& from,
                                           const std::vector<Endpoint>& locals,
                                           Clock::time_point now) {
  Member m;
  m.handle = handle;
  if (m.handle == 0) {
    do {
      m.handle = static_cast<std::uint32_t>(Random64());
    } while (m.handle == 0 || s.members.count(m.handle) != 0);
  }
  m.secret = secret != 0 ? secret : Random64();
  m.pub = from;
  m.locals = locals;
  m.seen = now;
  m.check_nonce = Random64();
  m.checks_left = kChecks;
  m.next_check = now;
  return m;
}

void Coordinator::Register(const Datagram& d, const Endpoint& from, Clock::time_point now) {
  if (!CookieOk(d.cookie, from, now)) return;
  Datagram reply;
  reply.kind = Kind::kRegistered;
  reply.you = from;
  auto answer = [&](Session& s, const Member& m) {
    s.name = session_wire::ClipName(d.name);
    s.players = d.players;
    s.limit = d.limit;
    s.host = m.handle;
    reply.session = s.id;
    reply.handle = m.handle;
    reply.secret = m.secret;
    Send(main_fd_, reply, from);
  };
  // A repeated request, its answer lost on the way, gets the same answer.
  for (auto& [id, s] : sessions_) {
    auto host = s.members.find(s.host);
    if (s.instance == d.instance && s.app == d.app && host != s.members.end() &&
        host->second.pub == from)
      return answer(s, host->second);
  }
  if (d.name.empty()) return Refuse(Refusal::kUnknown, from);
  if (!join_limiter_.Allow(FormatEndpoint({from.ip, 0}), now)) return Refuse(Refusal::kBusy, from);
  // A host whose coordinator restarted claims its session back under the same id.
  if (d.prev_session != 0) {
    auto it = sessions_.find(d.prev_session);
    if (it != sessions_.end()) {
      auto m = it->second.members.find(d.prev_handle);
      if (m != it->second.members.end() && m->second.secret == d.prev_secret) {
        m->second.pub = from;
        m->second.locals = d.locals;
        m->second.seen = now;
        return answer(it->second, m->second);
      }
    }
  }
  if (sessions_.size() >= options_.max_sessions) return Refuse(Refusal::kFull, from);
  std::uint64_t id = d.prev_session;
  const bool claim =
      id != 0 && sessions_.count(id) == 0 && d.prev_handle != 0 && d.prev_secret != 0;
  if (!claim) {
    do {
      id = Random64();
    } while (sessions_.count(id) != 0);
  }
  Session& s = sessions_[id];
  s.id = id;
  s.app = d.app;
  s.instance = d.instance;
  s.created = now;
  s.bytes = static_cast<double>(options_.relay_bytes_per_second);
  s.packets = static_cast<double>(options_.relay_packets_per_second);
  s.refilled = now;
  Member m =
      NewMember(s, claim ? d.prev_handle : 0, claim ? d.prev_secret : 0, from, d.locals, now);
  const std::uint32_t handle = m.handle;
  s.members[handle] = std::move(m);
  Note("register " + SessionText(id) + " " + FormatEndpoint(from) + " " +
       world::EscapeLogField(session_wire::ClipName(d.name)) + (claim ? " (claimed back)" : ""));
  answer(s, s.members[handle]);
}

void Coordinator::Join(const Datagram& d, const Endpoint& from, Clock::time_point now) {
  if (!CookieOk(d.cookie, from, now)) return;
  auto it = sessions_.find(d.session);
  if (it == sessions_.end() || it->second.app != d.app) return Refuse(Refusal::kUnknown, from);
  Session& s = it->second;
  auto host = s.members.find(s.host);
  if (host == s.members.end()) return Refuse(Refusal::kNoHost, from);
  Member* m = nullptr;
  for (auto& [handle, member] : s.members)
    if (member.pub == from) m = &member;  // a repeated request, or a member binding again
  if (m == nullptr && d.prev_handle != 0) {
    auto prev = s.members.find(d.prev_handle);
    if (prev != s.members.end() && prev->second.secret == d.prev_secret) m = &prev->second;
  }
  if (m == nullptr) {
    if (!join_limiter_.Allow(FormatEndpoint({from.ip, 0}), now))
      return Refuse(Refusal::kBusy, from);
    if (s.members.size() >= options_.max_members) return Refuse(Refusal::kFull, from);
    const bool claim =
        d.prev_handle != 0 && d.prev_secret != 0 && s.members.count(d.prev_handle) == 0;
    Member fresh =
        NewMember(s, claim ? d.prev_handle : 0, claim ? d.prev_secret : 0, from, d.locals, now);
    const std::uint32_t handle = fresh.handle;
    m = &(s.members[handle] = std::move(fresh));
    host = s.members.find(s.host);
    Note("join " + SessionText(s.id) + " " + FormatEndpoint(from));
  }
  m->pub = from;
  m->locals = d.locals;
  m->seen = now;
  Datagram reply;
  reply.kind = Kind::kJoined;
  reply.handle = m->handle;
  reply.secret = m->secret;
  reply.you = from;
  reply.host = s.host;
  reply.peer = host->second.pub;
  reply.flags = host->second.reachable ? 1 : 0;
  reply.locals = host->second.locals;
  Send(main_fd_, reply, from);
}

Coordinator::Member* Coordinator::Authenticate(const Datagram& d, const Endpoint& from,
                                               Clock::time_point now, Session** session) {
  auto it = sessions_.find(d.session);
  if (it != sessions_.end()) {
    auto m = it->second.members.find(d.handle);
    if (m != it->second.members.end() && m->second.secret == d.secret) {
      // The router may have given the member a new public address since.
      m->second.pub = from;
      m->second.seen = now;
      *session = &it->second;
      return &m->second;
    }
  }
  if (d.kind != Kind::kLeave) Refuse(Refusal::kUnknown, from);
  return nullptr;
}

bool Coordinator::MayNotify(Member& m, Clock::time_point now) {
  if (now - m.notices_from > std::chrono::seconds(1)) {
    m.notices_from = now;
    m.notices = 0;
  }
  return ++m.notices <= kNoticesPerSecond;
}

void Coordinator::KeepAlive(const Datagram& d, const Endpoint& from, Clock::time_point now) {
  Session* s = nullptr;
  Member* m = Authenticate(d, from, now, &s);
  if (m == nullptr) return;
  if (d.flags & coordinator_wire::kHosting) {
    s->host = m->handle;
    s->players = d.players;
    s->limit = d.limit;
  } else if (s->host == m->handle) {
    s->host = 0;  // it hosts no more; whoever hosts now says so
  }
  Datagram reply;
  reply.kind = Kind::kAlive;
  reply.you = from;
  reply.flags = m->reachable ? 1 : 0;
  Send(main_fd_, reply, from);
}

Coordinator::Member* Coordinator::AskerAndTarget(const Datagram& d, const Endpoint& from,
                                                 Clock::time_point now, Session** session,
                                                 Member** target) {
  Member* m = Authenticate(d, from, now, session);
  if (m == nullptr) return nullptr;
  auto t = (*session)->members.find(d.target);
  if (t == (*session)->members.end() || d.target == m->handle) {
    Refuse(Refusal::kUnknown, from);
    return nullptr;
  }
  if (!MayNotify(*m, now)) {
    Refuse(Refusal::kBusy, from);
    return nullptr;
  }
  *target = &t->second;
  return m;
}

void Coordinator::Introduce(const Datagram& d, const Endpoint& from, Clock::time_point now) {
  Session* s = nullptr;
  Member* t = nullptr;
  Member* m = AskerAndTarget(d, from, now, &s, &t);
  if (m == nullptr) return;
  Datagram reply;
  reply.kind = Kind::kIntroduced;
  reply.target = d.target;
  reply.peer = t->pub;
  reply.flags = t->reachable ? 1 : 0;
  reply.locals = t->locals;
  Send(main_fd_, reply, from);
  if (d.flags & coordinator_wire::kLookUpOnly) return;
  Datagram notice;
  notice.kind = Kind::kIntro;
  notice.session = s->id;
  notice.handle = m->handle;
  notice.peer = from;
  notice.locals = m->locals;
  Send(main_fd_, notice, t->pub);
}

int Coordinator::OpenRelayPort(std::uint16_t& port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(main_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint32_t ip = ntohl(a.sin_addr.s_addr);
  if (options_.relay_first == 0 || options_.relay_last < options_.relay_first) {
    const int fd = OpenUdp(ip, 0);
    port = fd >= 0 ? PortOf(fd) : 0;
    return fd;
  }
  const int span = options_.relay_last - options_.relay_first + 1;
  for (int i = 0; i < span; ++i) {
    const std::uint16_t p = next_relay_port_;
    next_relay_port_ =
        p >= options_.relay_last ? options_.relay_first : static_cast<std::uint16_t>(p + 1);
    const int fd = OpenUdp(ip, p);
    if (fd >= 0) {
      port = p;
      return fd;
    }
  }
  return -1;
}

void Coordinator::MakeRelay(const Datagram& d, const Endpoint& from, Clock::time_point now) {
  Session* s = nullptr;
  Member* t = nullptr;
  Member* m = AskerAndTarget(d, from, now, &s, &t);
  if (m == nullptr) return;
  Relay* relay = nullptr;
  std::size_t live = 0, of_session = 0;
  for (auto& r : relays_) {
    if (r->session == 0) continue;
    ++live;
    if (r->session != s->id) continue;
    ++of_session;
    const auto &a = r->sides[0], &b = r->sides[1];
    if ((a.handle == m->handle && b.handle == d.target) ||
        (b.handle == m->handle && a.handle == d.target))
      relay = r.get();
  }
  if (relay == nullptr) {
    if (live >= options_.max_relays || of_session >= kRelaysPerSession)
      return Refuse(Refusal::kFull, from);
    auto fresh = std::make_unique<Relay>();
    fresh->session = s->id;
    fresh->active = now;
    const std::uint32_t handles[2] = {m->handle, d.target};
    for (int i = 0; i < 2; ++i) {
      RelaySide& side = fresh->sides[i];
      side.fd = OpenRelayPort(side.port);
      side.token = Random64();
      side.handle = handles[i];
    }
    if (fresh->sides[0].fd < 0 || fresh->sides[1].fd < 0) {
      for (RelaySide& side : fresh->sides) CloseFd(side.fd);
      return Refuse(Refusal::kFull, from);
    }
    Note("relay " + SessionText(s->id) + " ports " + std::to_string(fresh->sides[0].port) + "," +
         std::to_string(fresh->sides[1].port));
    relay = fresh.get();
    relays_.push_back(std::move(fresh));
  }
  const int mine = relay->sides[0].handle == m->handle ? 0 : 1;
  Datagram reply;
  reply.kind = Kind::kRelayed;
  reply.target = d.target;
  reply.relay_port = relay->sides[mine].port;
  reply.token = relay->sides[mine].token;
  Send(main_fd_, reply, from);
  Datagram offer;
  offer.kind = Kind::kRelayOffer;
  offer.session = s->id;
  offer.handle = m->handle;
  offer.relay_port = relay->sides[1 - mine].port;
  offer.token = relay->sides[1 - mine].token;
  Send(main_fd_, offer, t->pub);
}

void Coordinator::Leave(const Datagram& d, const Endpoint& from) {
  Session* s = nullptr;
  if (Authenticate(d, from, Clock::now(), &s) == nullptr) return;
  const std::uint64_t id = s->id;
  RemoveMember(*s, d.handle, "left");
  if (s->members.empty()) sessions_.erase(id);
}

void Coordinator::RemoveMember(Session& s, std::uint32_t handle, const char* why) {
  if (s.host == handle) {
    s.host = 0;
    Note("unlist " + SessionText(s.id) + " (host " + why + ")");
  }
  s.members.erase(handle);
  CloseRelays(s.id, handle);
}

void Coordinator::CloseRelays(std::uint64_t session, std::uint32_t handle) {
  for (auto& r : relays_) {
    if (r->session != session) continue;
    if (handle == 0 || r->sides[0].handle == handle || r->sides[1].handle == handle)
      r->session = 0;  // closed at the end of the pass
  }
}

void Coordinator::Expire(Clock::time_point now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    Session& s = it->second;
    std::vector<std::uint32_t> gone;
    for (const auto& [handle, m] : s.members)
      if (now - m.seen > options_.expire) gone.push_back(handle);
    for (std::uint32_t handle : gone) RemoveMember(s, handle, "silent");
    if (s.members.empty()) {
      Note("expire " + SessionText(s.id));
      CloseRelays(s.id, 0);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& r : relays_)
    if (r->session != 0 && now - r->active > options_.relay_idle) r->session = 0;
}

void Coordinator::SendChecks(Clock::time_point now) {
  for (auto& [id, s] : sessions_) {
    for (auto& [handle, m] : s.members) {
      if (m.reachable || m.checks_left <= 0 || now < m.next_check) continue;
      --m.checks_left;
      m.next_check = now + kCheckEvery;
      Datagram check;
      check.kind = Kind::kCheck;
      check.session = s.id;
      check.nonce = m.check_nonce;
      Send(check_fd_, check, m.pub);
    }
  }
}

void Coordinator::OnCheck(std::span<const std::uint8_t> bytes, const Endpoint& from) {
  const auto d = coordinator_wire::Decode(bytes);
  if (!d || d->kind != Kind::kCheckAck) return;
  auto it = sessions_.find(d->session);
  if (it == sessions_.end()) return;
  for (auto& [handle, m] : it->second.members) {
    if (m.check_nonce != d->nonce || m.reachable) continue;
    m.reachable = true;
    m.checks_left = 0;
    Note("reachable " + SessionText(d->session) + " " + FormatEndpoint(from));
  }
}

void Coordinator::OnRelay(Relay& relay, int side, std::span<const std::uint8_t> bytes,
                          const Endpoint& from, Clock::time_point now) {
  RelaySide& me = relay.sides[side];
  RelaySide& other = relay.sides[1 - side];
  if (bytes.size() == coordinator_wire::RequestSize(Kind::kRelayBind)) {
    const auto d = coordinator_wire::Decode(bytes);
    if (d && d->kind == Kind::kRelayBind) {
      if (d->token != me.token) {
        ++dropped_;
        return;
      }
      me.bound = from;
      relay.active = now;
      Datagram bound;
      bound.kind = Kind::kRelayBound;
      bound.state = other.bound.Empty() ? 1 : 2;
      Send(me.fd, bound, from);
      // The side that bound first learns at once that the pair is complete: both answers
      // together are still smaller than the bind.
      if (bound.state == 2) Send(other.fd, bound, other.bound);
      return;
    }
  }
  // Only the two addresses that bound with their tokens, and only once both have.
  auto s = sessions_.find(relay.session);
  if (me.bound.Empty() || !(from == me.bound) || other.bound.Empty() || s == sessions_.end()) {
    ++dropped_;
    return;
  }
  Session& session = s->second;
  const double elapsed = std::chrono::duration<double>(now - session.refilled).count();
  session.refilled = now;
  const auto bytes_rate = static_cast<double>(options_.relay_bytes_per_second);
  const auto packets_rate = static_cast<double>(options_.relay_packets_per_second);
  session.bytes = std::min(bytes_rate, session.bytes + bytes_rate * elapsed);
  session.packets = std::min(packets_rate, session.packets + packets_rate * elapsed);
  const auto size = static_cast<double>(bytes.size());
  if (session.bytes < size || session.packets < 1) {
    ++dropped_;
    return;
  }
  session.bytes -= size;
  session.packets -= 1;
  sockaddr_in to = Address(other.bound);
  (void)sendto(other.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(&to), sizeof to);
  ++relayed_;
  relay.active = now;
}

// ---- The HTTP side -----------------------------------------------------------------------------

std::string Coordinator::GameList(const std::string& app_hex, const std::string& name_hex) {
  struct Row {
    coordinator_wire::ListedGame game;
    bool named = false;
    Clock::time_point created;
  };
  std::vector<Row> rows;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, s] : sessions_) {
      auto host = s.members.find(s.host);
      if (host == s.members.end() || coordinator_wire::Hex(s.app) != app_hex) continue;
      Row row;
      row.game.session = id;
      row.game.instance = s.instance;
      row.game.name = s.name;
      row.game.players = s.players;
      row.game.limit = s.limit;
      row.game.reachable = host->second.reachable;
      row.named = !name_hex.empty() &&
                  coordinator_wire::Hex({reinterpret_cast<const std::uint8_t*>(s.name.data()),
                                         s.name.size()}) == name_hex;
      row.created = s.created;
      rows.push_back(std::move(row));
    }
  }
  // A game of the name the player typed first, then games with room, the newest first.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const bool room_a = a.game.players < a.game.limit, room_b = b.game.players < b.game.limit;
    if (a.named != b.named) return a.named;
    if (room_a != room_b) return room_a;
    return a.created > b.created;
  });
  if (rows.size() > options_.list_rows) rows.resize(options_.list_rows);
  std::vector<coordinator_wire::ListedGame> games;
  for (auto& r : rows) games.push_back(std::move(r.game));
  return coordinator_wire::FormatGameList(games);
}

std::string Coordinator::Client(const httplib::Request& req) const {
  if (proxies_.Empty()) return req.remote_addr;
  std::vector<std::string> forwarded;
  const std::size_t count = req.get_header_value_count("X-Forwarded-For");
  for (std::size_t i = 0; i < count; ++i)
    forwarded.push_back(req.get_header_value("X-Forwarded-For", i));
  return proxies_.Client(req.remote_addr, forwarded);
}

void Coordinator::List(const httplib::Request& req, httplib::Response& res) {
  if (!list_limiter_.Allow(Client(req))) {
    res.status = 429;
    res.set_content("too many requests\n", "text/plain; charset=utf-8");
    return;
  }
  const std::string app = req.get_param_value("app");
  const std::string name = req.get_param_value("name");
  if (app.size() != 32 || name.size() > 2 * session_wire::kMaxNameLength) {
    res.status = 400;
    res.set_content("bad request\n", "text/plain; charset=utf-8");
    return;
  }
  res.set_content(GameList(app, name), "text/plain; charset=utf-8");
}

}  // namespace coordinator
