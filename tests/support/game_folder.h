// A game folder of its own for a test or a benchmark: the built Data/ and Sound/ linked in,
// Config.cfg written there, removed at the end.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/scratch_dir.h"

#ifndef KV_GAME_DIR
#error "KV_GAME_DIR must point at the built game folder"
#endif

namespace kvtest {

// A temporary game folder: Data/ and Sound/ link to the built ones; removed at the end.
class GameFolder {
 public:
  GameFolder() {
    const std::filesystem::path game(KV_GAME_DIR);
    std::filesystem::create_directory_symlink(game / "Data", dir_ / "Data");
    std::filesystem::create_directory_symlink(game / "Sound", dir_ / "Sound");
  }

  const std::filesystem::path& Path() const { return dir_.Path(); }
  std::string Dir() const { return Path().string() + "/"; }
  std::filesystem::path Config() const { return dir_ / "Config.cfg"; }

 private:
  ScratchDir dir_;
};

}  // namespace kvtest
