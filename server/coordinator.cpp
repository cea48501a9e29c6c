/*
 * Runs the coordinator's two sides: a UDP loop on its own thread that polls the main, check, wake
 * and relay sockets, and an HTTP server on the thread that calls Run, which answers GET /games.
 * Each arriving datagram is handed to the registry under mu_, which fills an Actions. The sends,
 * forward and log notes it holds are carried out after the lock is released. RelaySockets opens
 * relay port pairs when the registry asks, and closes them only at the end of the pass that may
 * still poll them. Bind must succeed before Run, and Stop ends both sides through the stop flag
 * and the eventfd.
 */
#include "server/coordinator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include "server/random_bytes.h"

namespace coordinator {
namespace {

// Per-pass caps on how many datagrams are read from one socket: 256 on the main and check ports,
// 64 on each relay side.
constexpr int kDatagramsPerPass = 256;
constexpr int kRelayDatagramsPerPass = 64;
// Both the poll timeout and the least interval between registry ticks.
constexpr auto kTick = std::chrono::milliseconds(250);
constexpr std::size_t kDatagramMax = 4096;  // the transport's largest datagram
// A 4 MiB receive buffer, asked for on the main port only.
constexpr int kMainBuffer = 4 << 20;

// Endpoint keeps ip and port in host order; here they are turned to network order.
sockaddr_in Address(const Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(e.ip);
  a.sin_port = htons(e.port);
  return a;
}

// Returns a bound, non-blocking UDP socket, or -1. A socket whose bind fails is closed before
// returning, and a refused SO_RCVBUF request is ignored.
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
  // Returns 0 when the port cannot be read; callers treat 0 as failure.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// Resetting to -1 makes a second call on the same variable do nothing.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Add throws std::invalid_argument for a bad address, so one bad trusted proxy makes the
// Coordinator constructor throw.
world::TrustedProxies Proxies(const std::vector<std::string>& addresses) {
  world::TrustedProxies proxies;
  for (const auto& a : addresses) proxies.Add(a);
  return proxies;
}

std::uint64_t RandomNumber() {
  std::uint64_t v = 0;
  world::RandomBytes(reinterpret_cast<std::uint8_t*>(&v), sizeof v);
  return v;
}

}  // namespace

// ---- The relay's sockets
// -------------------------------------------------------------------------

Coordinator::RelaySockets::~RelaySockets() {
  // Open pairs are closed here directly; Sweep then closes those still queued by Close.
  for (auto& [id, fds] : open)
    for (int& fd : fds) CloseFd(fd);
  Sweep();
}

int Coordinator::RelaySockets::OpenPort(std::uint16_t& port) {
  // Without a usable range, the system picks a free port.
  if (options_.relay_first == 0 || options_.relay_last < options_.relay_first) {
    const int fd = OpenUdp(ip, 0);
    port = fd >= 0 ? PortOf(fd) : 0;
    return fd;
  }
  // next_port_ starts at 0 and is pulled into the range. Each port is tried at most once per call,
  // round robin. With range 5000-5002 and next_port_ 5002, the tries are 5002, then 5000, then
  // 5001, and the next call goes on from where this one stopped.
  if (next_port_ < options_.relay_first || next_port_ > options_.relay_last)
    next_port_ = options_.relay_first;
  const int span = options_.relay_last - options_.relay_first + 1;
  for (int i = 0; i < span; ++i) {
    const std::uint16_t p = next_port_;
    // Wrapping at relay_last keeps p + 1 from overflowing when the range ends at 65535.
    next_port_ =
        p >= options_.relay_last ? options_.relay_first : static_cast<std::uint16_t>(p + 1);
    const int fd = OpenUdp(ip, p);
    if (fd >= 0) {
      port = p;
      return fd;
    }
  }
  return -1;
}

std::optional<std::array<std::uint16_t, 2>> Coordinator::RelaySockets::Open(std::uint64_t id) {
  std::array<int, 2> fds{-1, -1};
  std::array<std::uint16_t, 2> ports{};
  for (int i = 0; i < 2; ++i) fds[i] = OpenPort(ports[i]);
  // Both sides or neither: a half-open pair is closed, and the registry gets nullopt.
  if (fds[0] < 0 || fds[1] < 0) {
    for (int& fd : fds) CloseFd(fd);
    return std::nullopt;
  }
  open[id] = fds;
  return ports;
}

void Coordinator::RelaySockets::Close(std::uint64_t id) {
  auto it = open.find(id);
  if (it == open.end()) return;
  // The sockets are only queued here. The UDP loop may still hold them in its pollfd list, and a
  // descriptor number closed now could be reused by a later Open in the same pass.
  closed_.insert(closed_.end(), it->second.begin(), it->second.end());
  open.erase(it);
}

// Returns -1 for an unknown or closed relay.
int Coordinator::RelaySockets::Fd(std::uint64_t id, int side) const {
  auto it = open.find(id);
  return it == open.end() ? -1 : it->second[static_cast<std::size_t>(side)];
}

void Coordinator::RelaySockets::Sweep() {
  for (int& fd : closed_) CloseFd(fd);
  closed_.clear();
}

// ---- The coordinator
// -----------------------------------------------------------------------------

Coordinator::Coordinator(CoordinatorOptions options)
    : options_(std::move(options)),
      proxies_(Proxies(options_.trusted_proxies)),
      list_limiter_(120, std::chrono::minutes(1), 1 << 14),
      log_(options_.log),
      relay_sockets_(options_),
      http_(options_.http, proxies_,
            [this](const world::HttpRequest& req, world::HttpResponse& res) { Serve(req, res); }),
      registry_(options_, relay_sockets_, RandomNumber) {
  // relay_sockets_ keeps a reference to options_, which is declared and built before it, and the
  // registry uses relay_sockets_ as its RelayPorts. The eventfd lets Stop, or the end of Run, wake
  // the UDP loop's poll.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Coordinator::~Coordinator() {
  // Stop runs first, so the HTTP side is ended before the sockets are closed.
  Stop();
  CloseFd(main_fd_);
  CloseFd(check_fd_);
  CloseFd(wake_fd_);
}

bool Coordinator::Bind(const std::string& host, int port) {
  in_addr address{};
  // Port 65535 is refused because the check port would need 65536.
  if (inet_pton(AF_INET, host.c_str(), &address) != 1 || port < 0 || port > 65534) return false;
  const std::uint32_t ip = ntohl(address.s_addr);
  // With port 0, up to 64 system-picked main ports are tried until the next port up is free for
  // both UDP checks and TCP HTTP. A fixed port gets a single try.
  for (int attempt = 0; attempt < (port == 0 ? 64 : 1); ++attempt) {
    main_fd_ = OpenUdp(ip, static_cast<std::uint16_t>(port), kMainBuffer);
    const std::uint16_t p = main_fd_ >= 0 ? PortOf(main_fd_) : 0;
    // A p below 65535 leaves room for the check port at p + 1.
    if (p != 0 && p < 65535) {
      check_fd_ = OpenUdp(ip, static_cast<std::uint16_t>(p + 1));
      if (check_fd_ >= 0 && http_.Bind(host, p)) {
        port_ = p;
        relay_sockets_.ip = ip;
        return true;
      }
    }
    // After a failed attempt, both UDP sockets are closed before the next try.
    CloseFd(main_fd_);
    CloseFd(check_fd_);
  }
  return false;
}

bool Coordinator::Run() {
  // If Stop came before Run, nothing is started.
  if (stop_) return true;
  std::thread udp([this] { ServeUdp(); });
  // Blocks until the HTTP server ends. Then the flag and a write to the eventfd wake the UDP loop,
  // so join returns.
  const bool ok = http_.Run();
  stop_ = true;
  std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  udp.join();
  return ok;
}

void Coordinator::Stop() {
  // Before Run, the flag alone makes Run return at once.
  stop_ = true;
  std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  http_.Stop();
}

CoordinatorStats Coordinator::Stats() const {
  // The lock keeps this read apart from the UDP loop's changes to the registry.
  std::lock_guard lock(mu_);
  return registry_.Stats();
}

// ---- The UDP side
// --------------------------------------------------------------------------------

int Coordinator::FdOf(const coordinator::Port& port) const {
  switch (port.kind) {
    case Port::Kind::kMain:
      return main_fd_;
    case Port::Kind::kCheck:
      return check_fd_;
    case Port::Kind::kRelay:
      return relay_sockets_.Fd(port.relay, port.side);
  }
  // Reached only for a kind value outside the three cases.
  return -1;
}

void Coordinator::Perform(const Actions& actions, std::span<const std::uint8_t> received) {
  auto send = [](int fd, std::span<const std::uint8_t> bytes, const Endpoint& to) {
    // An unknown or closed relay gives -1 from FdOf, and nothing is sent.
    if (fd < 0) return;
    sockaddr_in a = Address(to);
    (void)sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&a), sizeof a);
  };
  // Runs outside mu_. Sends don't block: when a send fails, the datagram is not sent and the
  // result is ignored.
  for (const Send& s : actions.sends) send(FdOf(s.from), s.bytes, s.to);
  // A forward passes on the received bytes unchanged, from the socket the registry names.
  if (actions.forward) send(FdOf(actions.forward_from), received, actions.forward_to);
  if (log_)
    for (const std::string& note : actions.notes)
      log_.Write(world::LogTime(std::time(nullptr)) + " " + note);
}

void Coordinator::ServeUdp() {
  std::vector<pollfd> fds;
  std::vector<std::pair<std::uint64_t, int>>
      owners;  // the relay side of each pollfd past the third
  // One byte more than the largest datagram. With MSG_TRUNC, recvfrom reports a datagram's full
  // length, so one of 5000 bytes returns 5000, which receive turns into 0.
  std::array<std::uint8_t, kDatagramMax + 1> buffer{};
  Actions actions;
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
  // Bounded work on every port each pass: a flood at one of them leaves the others served.
  auto drain = [&](int fd, int most, auto&& handle) {
    Endpoint from;
    // Stops early once recvfrom fails, as it does when the socket has nothing left to read.
    for (int i = 0; i < most; ++i) {
      const auto n = receive(fd, from);
      if (n < 0) break;
      const std::span<const std::uint8_t> bytes{buffer.data(), static_cast<std::size_t>(n)};
      // Actions are cleared for each datagram, so each Perform carries only that datagram's
      // answers.
      actions.Clear();
      {
        std::lock_guard lock(mu_);
        handle(bytes, from);
      }
      Perform(actions, bytes);
    }
  };
  while (!stop_) {
    // The poll list is rebuilt each pass because relays open and close. Entries 0 to 2 are fixed,
    // and owners[i] names the relay side at fds[i + 3].
    fds.clear();
    owners.clear();
    fds.push_back({main_fd_, POLLIN, 0});
    fds.push_back({check_fd_, POLLIN, 0});
    fds.push_back({wake_fd_, POLLIN, 0});
    for (const auto& [id, sides] : relay_sockets_.open) {
      for (int side = 0; side < 2; ++side) {
        fds.push_back({sides[static_cast<std::size_t>(side)], POLLIN, 0});
        owners.emplace_back(id, side);
      }
    }
    const int wait =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kTick).count());
    // An interrupted poll still runs the pass, with no events set; any other poll error ends the
    // loop.
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
    // Reading resets the eventfd counter, so the next poll does not wake at once.
    if (fds[2].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof count);
    }
    // One time for the whole pass, given to every handler and to the tick.
    const Clock::time_point now = Clock::now();
    if (fds[0].revents & POLLIN) {
      drain(main_fd_, kDatagramsPerPass,
            [&](auto bytes, const Endpoint& from) { registry_.OnMain(bytes, from, now, actions); });
    }
    if (fds[1].revents & POLLIN) {
      drain(check_fd_, kDatagramsPerPass, [&](auto bytes, const Endpoint& from) {
        registry_.OnCheck(bytes, from, now, actions);
      });
    }
    for (std::size_t i = 0; i < owners.size(); ++i) {
      if (!(fds[i + 3].revents & POLLIN)) continue;
      const auto [id, side] = owners[i];
      // A relay closed earlier in this pass has no socket any more.
      const int fd = relay_sockets_.Fd(id, side);
      if (fd < 0) continue;
      drain(fd, kRelayDatagramsPerPass, [&](auto bytes, const Endpoint& from) {
        registry_.OnRelay(id, side, bytes, from, now, actions);
      });
    }
    // next_tick starts at the loop's start, so the first pass ticks; after that, ticks come at
    // least kTick apart.
    if (now >= next_tick) {
      next_tick = now + kTick;
      actions.Clear();
      {
        std::lock_guard lock(mu_);
        registry_.Tick(now, actions);
      }
      // A tick forwards nothing, so no received bytes are passed.
      Perform(actions, {});
    }
    // Relays closed during the pass go now that no pollfd refers to them.
    relay_sockets_.Sweep();
  }
}

// ---- The HTTP side
// -------------------------------------------------------------------------------

std::string Coordinator::GameList(const std::string& app_hex, const std::string& name_hex) {
  std::lock_guard lock(mu_);
  return registry_.GameList(app_hex, name_hex);
}

void Coordinator::Serve(const world::HttpRequest& req, world::HttpResponse& res) {
  // Only /games exists; any other path gets 404, whatever the method.
  if (req.path != "/games") {
    res.Set(404, "not found\n");
  } else if (req.method != "GET" && req.method != "HEAD") {
    res.Set(405, "method not allowed\n");
  } else {
    List(req, res);
  }
  // Every request is logged with its client, method and path escaped, then its status and body
  // size.
  if (!log_) return;
  log_.Write(world::LogTime(std::time(nullptr)) + " " +
             world::EscapeLogField(world::RequestClient(req, proxies_)) + " " +
             world::EscapeLogField(req.method) + " " + world::EscapeLogField(req.path) + " " +
             std::to_string(res.status) + " " + std::to_string(res.body.size()));
}

void Coordinator::List(const world::HttpRequest& req, world::HttpResponse& res) {
  // Requests are counted per client, as RequestClient finds the client behind trusted proxies.
  if (!list_limiter_.Allow(world::RequestClient(req, proxies_)))
    return res.Set(429, "too many requests\n");
  const std::string app = req.Param("app");
  const std::string name = req.Param("name");
  // app must be exactly 32 characters long and name at most 2 * kMaxNameLength; their characters
  // are not checked here.
  if (app.size() != 32 || name.size() > 2 * session_wire::kMaxNameLength)
    return res.Set(400, "bad request\n");
  res.Set(200, GameList(app, name));
}

}  // namespace coordinator
