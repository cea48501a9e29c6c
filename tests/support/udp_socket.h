// A UDP socket on loopback for tests that speak the coordinator's datagrams by hand, as peers,
// strangers and forgers would: bound to 127.0.0.1 or any other address of 127.0.0.0/8.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "codecs/coordinator_wire.h"

namespace kvtest {

constexpr std::uint32_t kLoopback = 0x7F000001;

// One UDP socket on loopback, at 127.0.0.1 or any other address of 127.0.0.0/8.
class Udp {
 public:
  explicit Udp(std::uint32_t ip = kLoopback) : ip_(ip) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Udp() { close(fd_); }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  coordinator_wire::Endpoint At() const { return {ip_, port_}; }
  void SendBytes(const coordinator_wire::Bytes& bytes, std::uint16_t to) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(to);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  void Send(const coordinator_wire::Datagram& d, std::uint16_t to) {
    const coordinator_wire::Bytes bytes = coordinator_wire::Encode(d);
    last_request_ = bytes.size();
    SendBytes(bytes, to);
  }

  struct Got {
    coordinator_wire::Bytes bytes;
    std::uint16_t from = 0;
    std::optional<coordinator_wire::Datagram> d;
  };
  // The next datagram from port `from` (0: any) within `ms`; others are dropped on the way.
  // Waiting for an answer takes long only on a machine too busy to give one sooner.
  std::optional<Got> Receive(std::uint16_t from, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      Got got;
      got.bytes.resize(5000);
      sockaddr_in a{};
      socklen_t len = sizeof a;
      const ssize_t n = recvfrom(fd_, got.bytes.data(), got.bytes.size(), 0,
                                 reinterpret_cast<sockaddr*>(&a), &len);
      if (n < 0) continue;
      got.bytes.resize(static_cast<std::size_t>(n));
      got.from = ntohs(a.sin_port);
      if (from != 0 && got.from != from) continue;
      got.d = coordinator_wire::Decode(got.bytes);
      return got;
    }
  }
  // An answer from the coordinator's port, never larger than what was asked.
  std::optional<coordinator_wire::Datagram> Answer(std::uint16_t port, int ms = 30000) {
    auto got = Receive(port, ms);
    if (!got) return std::nullopt;
    EXPECT_LE(got->bytes.size(), last_request_) << "an answer outgrew its request";
    return got->d;
  }

 private:
  std::uint32_t ip_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::size_t last_request_ = 0;
};

}  // namespace kvtest
