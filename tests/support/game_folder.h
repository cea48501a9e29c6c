// A game folder of its own for a test or a benchmark: the built Data/ and Sound/ linked in,
// Config.cfg written there, removed at the end.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#ifndef KV_GAME_DIR
#error "KV_GAME_DIR must point at the built game folder"
#endif

namespace kvtest {

// A temporary game folder: Data/ and Sound/ link to the built ones; removed at the end.
class GameFolder {
 public:
  GameFolder() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("klevaria-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    const std::filesystem::path game(KV_GAME_DIR);
    std::filesystem::create_directory_symlink(game / "Data", path_ / "Data");
    std::filesystem::create_directory_symlink(game / "Sound", path_ / "Sound");
  }
  ~GameFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  GameFolder(const GameFolder&) = delete;
  GameFolder& operator=(const GameFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string Dir() const { return path_.string() + "/"; }
  std::filesystem::path Config() const { return path_ / "Config.cfg"; }

 private:
  std::filesystem::path path_;
};

}  // namespace kvtest
