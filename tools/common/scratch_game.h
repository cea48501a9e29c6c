// A scratch game folder for a tool's headless games: Data/ and Sound/ link to a real game
// folder's, and whatever the game writes (Config.cfg) stays in the scratch folder.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tools {

// Makes `dir` (emptied first) a scratch game folder over `game_dir`'s Data/ and Sound/.
inline void MakeScratchGameAt(const std::filesystem::path& game_dir,
                              const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const char* sub : {"Data", "Sound"}) {
    const auto target = std::filesystem::absolute(game_dir / sub);
    if (!std::filesystem::is_directory(target)) {
      throw std::runtime_error("no " + target.string());
    }
    std::filesystem::create_directory_symlink(target, dir / sub);
  }
}

// A new scratch game folder in the temporary folder, named after `prefix` and this process.
inline std::filesystem::path MakeScratchGame(const std::filesystem::path& game_dir,
                                             const std::string& prefix) {
  static std::atomic<int> counter{0};
  const auto dir = std::filesystem::temp_directory_path() /
                   (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  MakeScratchGameAt(game_dir, dir);
  return dir;
}

}  // namespace tools
