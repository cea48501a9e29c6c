// klevaria-screens OUT_DIR [GAME_DIR] [SCENARIO...]: runs each scenario (all by default) in a
// fresh headless game and writes the PNGs of the screens it reaches into OUT_DIR. GAME_DIR, the
// folder with Data/ and Sound/, defaults to the program's own folder.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>

#include "tools/screens/screens.h"

namespace {

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [GAME_DIR] [SCENARIO...]\n", argv[0]);
    return 2;
  }
  // No window and no sound card: the frames are drawn off-screen.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const std::filesystem::path out = argv[1];
  std::filesystem::path game = ProgramFolder();
  int next = 2;
  if (argc > 2 && std::filesystem::is_directory(std::filesystem::path(argv[2]) / "Data")) {
    game = argv[2];
    next = 3;
  }
  std::set<std::string> wanted(argv + next, argv + argc);
  std::filesystem::create_directories(out);

  int failures = 0;
  for (const screens::Scenario& s : screens::Table()) {
    if (!wanted.empty() && !wanted.count(s.name)) continue;
    try {
      screens::Shooter shooter(game, out);
      s.run(shooter);
      for (const std::string& file : shooter.Written()) std::printf("%s\n", file.c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", s.name.c_str(), e.what());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
