/*
 * Finds sessions over UDP, on the local network or at one named address, and answers such
 * searches. RunSearch sends a request in up to three rounds over a time window, keeps only replies
 * carrying its own tokens, and merges them by instance. DiscoveryResponder lets several processes
 * on one machine share the discovery port. Whoever binds the port owns it and answers for itself
 * and every registered neighbour. The others bind a loopback socket, register their session with
 * the owner, and retry taking the port. Serve must be called repeatedly after Open: it keeps
 * registrations fresh and drains incoming datagrams.
 */
#include "platform/net/discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>

namespace session {
namespace {

constexpr std::uint32_t kLoopbackBroadcast = 0x7FFFFFFF;  // 127.255.255.255
constexpr std::uint32_t kLoopbackHost = 0x7F000001;       // 127.0.0.1

bool IsLoopback(std::uint32_t ip) { return (ip >> 24) == 127; }

// Takes host-order values and stores them in network order.
sockaddr_in MakeAddr(std::uint32_t ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}

// Strips spaces, tabs and line ends at both ends; an all-blank name becomes empty, which RunSearch
// treats as no host.
std::string Trim(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Asks for IPv4 only and uses the first result, returning the address in host order.
bool Resolve(const std::string& host, std::uint32_t& ip) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
  ip = ntohl(reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(list);
  return true;
}

std::vector<std::uint32_t> BroadcastTargets() {
  std::vector<std::uint32_t> out = {kLoopbackBroadcast, 0xFFFFFFFF};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr)
        continue;
      std::uint32_t b = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr);
      if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
    }
    freeifaddrs(list);
  }
  return out;
}

// Uses the steady clock, so windows and lifetimes do not move when the wall clock is changed.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SendTo(int fd, const session_wire::Bytes& bytes, std::uint32_t ip, std::uint16_t port) {
  sockaddr_in to = MakeAddr(ip, port);
  // A target that cannot be reached (no route for 255.255.255.255) is simply skipped.
  (void)sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
}

}  // namespace

// One generator per thread, seeded once from two random_device draws combined into 64 bits.
std::uint64_t RandomU64() {
  static thread_local std::mt19937_64 gen([] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }());
  return gen();
}

// Takes a host-order address; for example, 0xC0A80001 gives 192.168.0.1.
std::string FormatIp(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

// Returns false, with error set, only when the host cannot be resolved or the socket cannot be
// made or bound; an empty result still returns true. LAN scope ignores host_name. A named host is
// searched alone within address_search_ms, and loopback scope broadcasts only on loopback.
// Internet scope without a host has no targets and returns at once, and any other scope broadcasts
// on every interface.
bool RunSearch(const Config& config, std::vector<FoundSession>& found, std::string& error) {
  found.clear();
  std::string host = config.scope == Scope::kLan ? std::string() : Trim(config.host_name);
  std::vector<std::uint32_t> targets;
  int window_ms = config.lan_search_ms;
  if (!host.empty()) {
    std::uint32_t ip = 0;
    if (!Resolve(host, ip)) {
      error = "cannot resolve " + host;
      return false;
    }
    targets.push_back(ip);
    window_ms = config.address_search_ms;
  } else if (config.scope == Scope::kLoopback) {
    targets.push_back(kLoopbackBroadcast);
  } else if (config.scope != Scope::kInternet) {
    targets = BroadcastTargets();
  }
  if (targets.empty()) return true;
  const bool one_address = !host.empty();

  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in local = MakeAddr(config.scope == Scope::kLoopback ? kLoopbackHost : 0, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    error = std::string("bind: ") + std::strerror(errno);
    close(fd);
    return false;
  }

  // Each round has its own token, since a responder answers any one request only once.
  std::vector<std::uint64_t> tokens;
  session_wire::DiscoveryRequest request;
  request.app = config.app;
  const std::int64_t start = NowMs();
  const std::int64_t deadline = start + window_ms;
  // Rounds go out at the start of the window, a quarter of the way through, and halfway through;
  // with 1000 ms, that is at 0, 250 and 500 ms.
  const std::array<std::int64_t, 3> resend_at = {start, start + window_ms / 4,
                                                 start + window_ms / 2};
  std::size_t sent_rounds = 0;
  std::size_t expected = 0;  // what the address said it serves
  std::array<std::uint8_t, 512> buffer{};
  for (;;) {
    std::int64_t now = NowMs();
    // After a late wake-up, every round already due is sent at once.
    while (sent_rounds < resend_at.size() && resend_at[sent_rounds] <= now) {
      request.token = RandomU64();
      tokens.push_back(request.token);
      const session_wire::Bytes datagram = session_wire::EncodeRequest(request);
      for (std::uint32_t ip : targets) SendTo(fd, datagram, ip, config.discovery_port);
      ++sent_rounds;
    }
    if (now >= deadline) break;
    std::int64_t until = deadline;
    // Poll waits until the deadline or the next resend, whichever comes first. A timeout or error
    // loops back to the resend and deadline checks.
    if (sent_rounds < resend_at.size()) until = std::min(until, resend_at[sent_rounds]);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(until - now, 0))) <= 0) continue;
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n <= 0) continue;
    auto reply = session_wire::DecodeReply({buffer.data(), static_cast<std::size_t>(n)});
    // Replies to any round of this search are taken; replies carrying other tokens, such as
    // answers to an earlier search, are ignored.
    if (!reply || std::find(tokens.begin(), tokens.end(), reply->token) == tokens.end()) continue;
    FoundSession s;
    s.name = reply->name;
    s.instance = reply->instance;
    // The session's address is where the reply came from; the reply itself gives only the port.
    s.ip = ntohl(from.sin_addr.s_addr);
    s.port = reply->session_port;
    s.players = reply->players;
    s.limit = reply->limit;
    s.version = reply->version;
    auto same = std::find_if(found.begin(), found.end(),
                             [&](const FoundSession& f) { return f.instance == s.instance; });
    if (same == found.end()) {
      found.push_back(std::move(s));
    } else {
      // The counts may have moved on; the address first seen stays, as any of them reaches it.
      same->players = s.players;
      same->limit = s.limit;
    }
    // A single address states how many sessions it serves, so the search ends once that many
    // distinct instances are found. For example, with count 3 the search stops on the third
    // instance instead of waiting out the window.
    if (one_address) {
      expected = std::max<std::size_t>(expected, reply->count);
      if (found.size() >= expected) break;
    }
  }
  close(fd);
  return true;
}

namespace {

// A registrant retries taking the port every kOwnTryMs and re-registers every kRegisterEveryMs.
// The owner forgets a registration unheard for kRegistrationLifeMs, so a neighbour that stops is
// dropped within about a second.
constexpr int kDatagramsPerPass = 64;
constexpr std::int64_t kOwnTryMs = 250;
constexpr std::int64_t kRegisterEveryMs = 250;
constexpr std::int64_t kRegistrationLifeMs = 1000;
constexpr std::size_t kMaxRegistered = 32;
// Answered requests are remembered for at most 256 entries or 10 s, so each broadcast request is
// answered once.
constexpr std::size_t kAnsweredKept = 256;
constexpr std::int64_t kAnsweredLifeMs = 10000;

}  // namespace

// Resets everything, then tries to own the port, falling back to a loopback registrant socket.
// Returns false only if neither socket could be made. The timers start at 0, so the first Serve
// acts at once.
bool DiscoveryResponder::Open(const Config& config) {
  Close();
  app_ = config.app;
  port_ = config.discovery_port;
  loopback_only_ = config.scope == Scope::kLoopback;
  wanted_ = true;
  next_own_try_ms_ = 0;
  next_register_ms_ = 0;
  return TryOwn() || EnsureRegistrant();
}

// Taking the port replaces being a registrant: the registrant socket is closed and the neighbour
// list starts empty.
bool DiscoveryResponder::TryOwn() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  // Bound to every address even on loopback: datagrams to 127.255.255.255 only reach a socket
  // bound to the wildcard. No address reuse: the port has one owner.
  sockaddr_in local = MakeAddr(0, port_);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return false;
  }
  owner_fd_ = fd;
  if (reg_fd_ >= 0) close(reg_fd_);
  reg_fd_ = -1;
  registry_.clear();
  return true;
}

bool DiscoveryResponder::EnsureRegistrant() {
  if (reg_fd_ >= 0) return true;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in local = MakeAddr(kLoopbackHost, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return false;
  }
  reg_fd_ = fd;
  return true;
}

// Sends this session's details to the port's owner on this machine; withdraw asks the owner to
// drop the entry.
void DiscoveryResponder::SendRegistration(const session_wire::DiscoveryReply& info, bool withdraw) {
  session_wire::DiscoveryRegister reg;
  reg.app = app_;
  reg.withdraw = withdraw;
  reg.loopback_only = loopback_only_;
  reg.instance = info.instance;
  reg.session_port = info.session_port;
  reg.players = info.players;
  reg.limit = info.limit;
  reg.name = info.name;
  SendTo(reg_fd_, session_wire::EncodeRegister(reg), kLoopbackHost, port_);
}

void DiscoveryResponder::Close() {
  // Withdrawn at once, so that a search right after finds no session that is gone.
  if (reg_fd_ >= 0 && last_info_.session_port != 0) SendRegistration(last_info_, true);
  if (owner_fd_ >= 0) close(owner_fd_);
  if (reg_fd_ >= 0) close(reg_fd_);
  owner_fd_ = reg_fd_ = -1;
  // While unwanted, Serve does nothing until Open is called again.
  wanted_ = false;
  registry_.clear();
  answered_.clear();
  last_info_ = {};
}

// Called repeatedly with the current session details. Without the port, it tries to take the port
// at most every kOwnTryMs and otherwise registers every kRegisterEveryMs. It then expires old
// registrations and answered entries, and reads up to kDatagramsPerPass datagrams.
void DiscoveryResponder::Serve(const session_wire::DiscoveryReply& info) {
  if (!wanted_) return;
  last_info_ = info;
  const std::int64_t now = NowMs();
  if (owner_fd_ < 0 && now >= next_own_try_ms_) {
    next_own_try_ms_ = now + kOwnTryMs;
    if (!TryOwn()) EnsureRegistrant();
  }
  if (owner_fd_ < 0 && reg_fd_ >= 0 && now >= next_register_ms_) {
    next_register_ms_ = now + kRegisterEveryMs;
    SendRegistration(info, false);
  }
  std::erase_if(registry_,
                [&](const Registered& r) { return now - r.seen_ms > kRegistrationLifeMs; });
  while (!answered_.empty() && now - answered_.front().at_ms > kAnsweredLifeMs)
    answered_.pop_front();

  int fd = Fd();
  if (fd < 0) return;
  std::array<std::uint8_t, 512> buffer{};
  for (int i = 0; i < kDatagramsPerPass; ++i) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // MSG_TRUNC makes n the datagram's full length, so a datagram larger than the buffer is
    // detected and skipped rather than read cut short.
    ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&from), &from_len);
    // No more data, or an error, ends the pass.
    if (n < 0) return;
    // Only the port's owner answers; a registrant's socket just empties.
    if (fd != owner_fd_ || static_cast<std::size_t>(n) > buffer.size()) continue;
    OnDatagram({buffer.data(), static_cast<std::size_t>(n)}, ntohl(from.sin_addr.s_addr),
               ntohs(from.sin_port), info, now);
  }
}

// Registrations are keyed by the sender's port, one per neighbour, up to kMaxRegistered. An update
// refreshes seen_ms, a withdrawal removes the entry, and a new neighbour past the limit is
// ignored.
void DiscoveryResponder::OnDatagram(std::span<const std::uint8_t> bytes, std::uint32_t src_ip,
                                    std::uint16_t src_port,
                                    const session_wire::DiscoveryReply& info, std::int64_t now) {
  const bool from_here = IsLoopback(src_ip);
  if (auto reg = session_wire::DecodeRegister(bytes)) {
    // Other machines cannot send from a loopback address, so only neighbours register.
    if (!from_here || reg->app != app_) return;
    auto it = std::find_if(registry_.begin(), registry_.end(),
                           [&](const Registered& r) { return r.from_port == src_port; });
    if (reg->withdraw) {
      if (it != registry_.end()) registry_.erase(it);
    } else if (it != registry_.end()) {
      it->reg = *reg;
      it->seen_ms = now;
    } else if (registry_.size() < kMaxRegistered) {
      registry_.push_back({*reg, src_port, now});
    }
    return;
  }
  // A searcher of any version is answered in this one: it lists the game from the part of the
  // reply every version keeps.
  auto request = session_wire::DecodeRequest(bytes);
  if (!request || request->app != app_) return;
  // A broadcast search reaches this socket once per broadcast address; it is answered once.
  for (const Answered& a : answered_)
    if (a.token == request->token && a.ip == src_ip && a.port == src_port) return;
  // The oldest answered entry makes room once kAnsweredKept are held.
  if (answered_.size() >= kAnsweredKept) answered_.pop_front();
  answered_.push_back({src_ip, src_port, request->token, now});

  std::vector<session_wire::DiscoveryReply> replies;
  // The owner's own session is offered unless it is loopback-only and the searcher is on another
  // machine; registered sessions follow the same rule.
  if (!loopback_only_ || from_here) replies.push_back(info);
  for (const Registered& r : registry_) {
    if (r.reg.loopback_only && !from_here) continue;
    session_wire::DiscoveryReply reply;
    reply.instance = r.reg.instance;
    reply.session_port = r.reg.session_port;
    reply.players = r.reg.players;
    reply.limit = r.reg.limit;
    reply.name = r.reg.name;
    replies.push_back(std::move(reply));
  }
  for (auto& reply : replies) {
    reply.token = request->token;
    // Every reply carries the total, so a searcher at one address knows when it has all of them;
    // for example, the owner plus two neighbours gives count 3.
    reply.count = static_cast<std::uint8_t>(std::min<std::size_t>(replies.size(), 255));
    SendTo(owner_fd_, session_wire::EncodeReply(reply), src_ip, src_port);
  }
}

}  // namespace session
