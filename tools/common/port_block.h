// Consecutive loopback ports for one process. Session tests and tools need runs of ports (a
// search port and the session ports above it), which the system does not hand out; blocks of a
// range below its own ephemeral one are claimed instead, so tests and matches running side by
// side, from one suite or several, never search or host on each other's ports.
//
// A claim is an abstract Unix socket named after its block: it is released when the process
// ends, however it ends, and leaves nothing in the file system. Children inherit it and keep
// the block claimed while they live.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace tools {

constexpr std::uint16_t kPortBlockFirst = 20000;
constexpr std::uint16_t kPortBlockSize = 600;
constexpr int kPortBlocks = 20;  // up to 31999, below the system's ephemeral ports

// The first port of a block no other process holds, held until this process ends. Waits while
// every block is taken; throws when none comes free within ten minutes.
inline std::uint16_t ClaimPortBlock() {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd < 0) throw std::runtime_error("no socket to claim ports with");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  for (;;) {
    // Processes started together begin their search at different blocks.
    const int start = static_cast<int>(::getpid()) % kPortBlocks;
    for (int k = 0; k < kPortBlocks; ++k) {
      const auto first = static_cast<std::uint16_t>(kPortBlockFirst +
                                                    ((start + k) % kPortBlocks) * kPortBlockSize);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      const int n = std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "klevaria-ports-%u",
                                  static_cast<unsigned>(first));
      const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), size) == 0) return first;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      ::close(fd);
      throw std::runtime_error("every block of test ports is taken");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace tools
