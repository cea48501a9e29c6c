// A whole match of real game processes: N peers on loopback sessions, each played by a bot,
// from the lobby to the final standings, with a player leaving or the host's process killed
// on the way if asked. The verdict: every peer reached its final standings and they agree.
#pragma once

#include <cstdint>
#include <string>

namespace match {

struct MatchOptions {
  std::string program;  // this program, which runs each peer
  int players = 3;
  int levels = 2;
  std::uint32_t seed = 1;
  std::uint16_t port = 47760;
  int leave_player = 0;  // 1-based; 0 = nobody leaves
  int leave_seconds = 0;
  int kill_host_seconds = 0;  // 0 = the host stays
  int timeout_seconds = 0;    // 0 = a minute a level and one more
  bool verbose = false;       // every line of every peer
};

// Runs the match and prints each peer's final standings; returns the exit code (0: the match
// ran to its end everywhere and the standings agree).
int RunMatch(const MatchOptions& options);

}  // namespace match
