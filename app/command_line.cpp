#include "app/command_line.h"

#include "ui/game_paths.h"

#ifndef KV_VERSION
#define KV_VERSION "0"
#endif

const char* GameVersion() { return KV_VERSION; }

std::optional<int> HandleCommandLine(const std::vector<std::string>& args, std::ostream& out) {
  for (const std::string& arg : args) {
    if (arg == "--version") {
      out << "klevaria " << GameVersion() << "\n";
      return 0;
    }
    if (arg == "--help") {
      const GamePaths paths = LocateGame(ProgramFolder());
      out << "Клевария мультиплейер " << GameVersion() << ": a fishing game for Linux.\n"
          << "Usage: klevaria [--help | --version | --replay FILE [--shot FRAME PNG]]\n"
          << "Without options the game opens its window; other arguments are ignored.\n"
          << "--replay plays a recorded game (the last one is LastGame.kvr beside Config.cfg)\n"
          << "  at normal speed: Space speeds it up, Escape leaves. --shot saves a frame.\n"
          << "Pictures and music: " << paths.DataDir << "\n"
          << "Settings and high scores: " << paths.ConfigDir << "Config.cfg\n";
      return 0;
    }
  }
  return std::nullopt;
}
