// A whole match of real game processes: N peers on loopback sessions, each played by a bot,
// from the lobby to the final standings, with a player leaving or the host's process killed
// on the way if asked. The verdict: every peer reached its final standings and, once the last
// score reports are in, every peer's screen shows the same rows. Nothing is judged by how fast
// it happens: every wait ends at its event, or at a generous limit that only ends a hung run.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace match {

// How long --unfocus-host takes the focus from the host's window.
constexpr int kUnfocusSeconds = 10;

struct MatchOptions {
  std::string program;  // this program, which runs each peer
  int players = 3;
  int levels = 2;
  std::uint32_t seed = 1;
  std::uint16_t port = 0;  // the search port (sessions above it); 0: a block no other run uses
  int leave_player = 0;    // 1-based; 0 = nobody leaves
  int leave_seconds = 0;
  int kill_host_seconds = 0;  // 0 = the host stays
  int unfocus_host_seconds = 0;  // 0 = the host's window keeps the focus; else when it loses it
                                 // for kUnfocusSeconds
  int timeout_seconds = 0;       // the limit of play; 0: scaled by the players and the levels
  bool verbose = false;       // every line of every peer
  std::size_t provider = 0;   // the peers' session provider: loopback unless told otherwise
  std::string coordinator;    // the coordinator of Internet games the peers ask; empty: none
  // Per player (1-based): words run before the peer's own command line (say "ip netns exec
  // home1", to place it in a network namespace), and the ways its links may take.
  std::map<int, std::vector<std::string>> prefix;
  // Per player (1-based): the name it plays under (at most 8 characters); unset: "PK".
  std::map<int, std::string> names;
  std::map<int, unsigned> ways;
  // Players that may lose the session during play (their links went with a relay that was
  // stopped): they then count as gone, and the others must still finish and agree.
  std::set<int> may_lose;
};

// Runs the match and prints each peer's final standings; returns the exit code (0: the match
// ran to its end everywhere and the standings agree).
int RunMatch(const MatchOptions& options);

}  // namespace match
