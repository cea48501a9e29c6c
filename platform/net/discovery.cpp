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

sockaddr_in MakeAddr(std::uint32_t ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}

std::string Trim(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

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

std::vector<std::uint32_t> LocalAddresses() {
  std::vector<std::uint32_t> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      out.push_back(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
    }
    freeifaddrs(list);
  }
  return out;
}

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

std::uint64_t RandomU64() {
  static thread_local std::mt19937_64 gen([] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }());
  return gen();
}

std::string FormatIp(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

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

  session_wire::DiscoveryRequest request;
  request.app = config.app;
  request.token = RandomU64();
  const session_wire::Bytes datagram = session_wire::EncodeRequest(request);
  const std::int64_t start = NowMs();
  const std::int64_t deadline = start + window_ms;
  const std::array<std::int64_t, 3> resend_at = {start, start + window_ms / 4,
                                                 start + window_ms / 2};
  std::size_t sent_rounds = 0;
  std::array<std::uint8_t, 512> buffer{};
  for (;;) {
    std::int64_t now = NowMs();
    while (sent_rounds < resend_at.size() && resend_at[sent_rounds] <= now) {
      for (std::uint32_t ip : targets) SendTo(fd, datagram, ip, config.discovery_port);
      ++sent_rounds;
    }
    if (now >= deadline) break;
    std::int64_t until = deadline;
    if (sent_rounds < resend_at.size()) until = std::min(until, resend_at[sent_rounds]);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(until - now, 0))) <= 0) continue;
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n <= 0) continue;
    auto reply = session_wire::DecodeReply({buffer.data(), static_cast<std::size_t>(n)});
    if (!reply || reply->token != request.token) continue;
    FoundSession s;
    s.name = reply->name;
    s.instance = reply->instance;
    s.ip = ntohl(from.sin_addr.s_addr);
    s.port = reply->session_port;
    s.players = reply->players;
    s.limit = reply->limit;
    auto same = std::find_if(found.begin(), found.end(),
                             [&](const FoundSession& f) { return f.instance == s.instance; });
    if (same == found.end()) {
      found.push_back(std::move(s));
    } else {
      // The counts may have moved on; the address first seen stays, as any of them reaches it.
      same->players = s.players;
      same->limit = s.limit;
    }
  }
  close(fd);
  return true;
}

bool DiscoveryResponder::Open(const Config& config) {
  Close();
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  // Bound to every address even on loopback: datagrams to 127.255.255.255 only reach a socket
  // bound to the wildcard.
  sockaddr_in local = MakeAddr(0, config.discovery_port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  app_ = config.app;
  port_ = config.discovery_port;
  loopback_only_ = config.scope == Scope::kLoopback;
  local_ips_ = LocalAddresses();
  return true;
}

void DiscoveryResponder::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void DiscoveryResponder::Serve(session_wire::DiscoveryReply info) {
  if (fd_ < 0) return;
  std::array<std::uint8_t, 512> buffer{};
  for (;;) {
    sockaddr_in from{};
    iovec iov{buffer.data(), buffer.size()};
    alignas(cmsghdr) std::array<char, 128> control{};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT);
    if (n < 0) return;
    if (msg.msg_flags & MSG_TRUNC) continue;
    auto request = session_wire::DecodeRequest({buffer.data(), static_cast<std::size_t>(n)});
    if (!request || request->app != app_) continue;

    std::uint32_t src_ip = ntohl(from.sin_addr.s_addr);
    std::uint16_t src_port = ntohs(from.sin_port);
    std::uint32_t dst_ip = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        dst_ip = ntohl(info.ipi_addr.s_addr);
      }
    }
    if (loopback_only_ && !IsLoopback(src_ip)) continue;

    std::uint32_t reply_ip = src_ip;
    std::uint16_t reply_port = src_port;
    if (request->relayed) {
      // Only a fellow responder on this machine may name where the reply goes.
      if (!IsLoopback(src_ip) || src_port != port_) continue;
      reply_ip = request->reply_ip;
      reply_port = request->reply_port;
    } else if (std::find(local_ips_.begin(), local_ips_.end(), dst_ip) != local_ips_.end()) {
      session_wire::DiscoveryRequest relay = *request;
      relay.relayed = true;
      relay.reply_ip = src_ip;
      relay.reply_port = src_port;
      SendTo(fd_, session_wire::EncodeRequest(relay), kLoopbackBroadcast, port_);
    }
    info.token = request->token;
    SendTo(fd_, session_wire::EncodeReply(info), reply_ip, reply_port);
  }
}

}  // namespace session
