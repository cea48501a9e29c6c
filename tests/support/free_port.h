// Ports for tests: a loopback TCP port nobody listens on now, so a client can be pointed at it
// before the server starts; and a block of consecutive ports of this test process's own, for
// the session service's search port and the session ports above it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "tools/common/port_block.h"

namespace kvtest {

// With SOCK_DGRAM: a UDP port, such as a session's search port (the sessions take the ones above).
inline int FreeLoopbackPort(int type = SOCK_STREAM) {
  const int s = ::socket(AF_INET, type, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

// The first of tools::kPortBlockSize ports that no other test or tool uses while this process
// runs; claimed on first use. A test offsets from it: each of its sessions searches a port of
// its own and hosts on the ones above.
inline std::uint16_t PortBase() {
  static const std::uint16_t base = tools::ClaimPortBlock();
  return base;
}

// Port `offset` (below tools::kPortBlockSize) of this process's block.
inline std::uint16_t OwnPort(int offset) { return static_cast<std::uint16_t>(PortBase() + offset); }

}  // namespace kvtest
