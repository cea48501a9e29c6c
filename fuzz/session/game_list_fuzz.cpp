// The coordinator's list of games reaches the game over HTTP, from whatever answers at that
// address. Any text must give at most the games asked for, each within the limits of a row of
// the games table, and the games read must be read the same when listed again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codecs/coordinator_wire.h"
#include "codecs/session_wire.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Same(const coordinator_wire::ListedGame& a, const coordinator_wire::ListedGame& b) {
  return a.version == b.version && a.session == b.session && a.instance == b.instance &&
         a.name == b.name && a.players == b.players && a.limit == b.limit &&
         a.reachable == b.reachable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kMax = 10;  // the rows of the games table
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto games = coordinator_wire::ParseGameList(text, kMax);
  Check(games.size() <= kMax);
  for (const auto& g : games) {
    Check(g.session != 0 && !g.name.empty() && g.name.size() <= session_wire::kMaxNameLength);
    Check(g.players >= 0 && g.players <= 255 && g.limit >= 0 && g.limit <= 255);
    Check(wire_version::IsVersion(g.version));
  }
  const auto again = coordinator_wire::ParseGameList(coordinator_wire::FormatGameList(games), kMax);
  Check(again.size() == games.size());
  for (std::size_t i = 0; i < games.size(); ++i) Check(Same(again[i], games[i]));
  return 0;
}
