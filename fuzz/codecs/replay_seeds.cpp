// Writes the seeds of replay_fuzz into the folder given: replays as the writer makes them (an
// empty game, one of every entry kind, a long regular one), and cuts of them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/replay.h"

namespace {

void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

replay::Entry At(replay::Kind kind, std::uint64_t at, int x = 0, int y = 0) {
  replay::Entry e;
  e.kind = kind;
  e.at = at;
  e.x = x;
  e.y = y;
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  using replay::Kind;
  if (argc != 2) {
    std::fprintf(stderr, "usage: replay_seeds OUTDIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  replay::Header h;
  h.game_version = "0.9.0";
  h.library = "libstdc++ 20230528";
  h.seed = 42;
  h.timers[1] = {true, 1990};
  Write(dir / "empty", replay::Write(h, {}));

  std::vector<replay::Entry> every;
  for (int k = static_cast<int>(Kind::kRun); k <= static_cast<int>(Kind::kHandlerError); ++k) {
    replay::Entry e = At(static_cast<Kind>(k), static_cast<std::uint64_t>(10 * k), 5, 7);
    if (e.kind == Kind::kMouseDown || e.kind == Kind::kMouseUp) e.button = 1;
    if (e.kind == Kind::kFrame) e.states = 2;
    every.push_back(e);
  }
  const std::vector<std::uint8_t> every_bytes = replay::Write(h, every);
  Write(dir / "every_kind", every_bytes);
  Write(dir / "every_kind_cut", {every_bytes.begin(), every_bytes.end() - 3});

  // Ten seconds of a level: the countdown every 10 ms, a frame every 16 ms, a hook lowered.
  std::vector<replay::Entry> level;
  for (std::uint64_t t = 10; t <= 10000; ++t) {
    if (t % 10 != 0 && t % 16 != 0) continue;
    level.push_back(At(Kind::kRun, t));
    if (t % 16 == 0) {
      replay::Entry frame = At(Kind::kFrame, t);
      frame.states = (t / 1000) % 2 ? 2 : 0;
      level.push_back(frame);
    }
  }
  Write(dir / "level", replay::Write(h, level));
  return 0;
}
