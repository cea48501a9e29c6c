// Writes the seeds of settings_fuzz into the folder given: records the game writes itself, one
// with every text at its limit, one whose length bytes all claim too much, and files too short
// and too long.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/cp1251.h"
#include "ui/settings_record.h"

namespace {

void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> Bytes(const SettingsRecord& record) {
  const SettingsBytes b = EncodeSettings(record);
  return {b.begin(), b.end()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: settings_seeds OUTDIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  const SettingsRecord fresh = DefaultSettings();
  Write(dir / "fresh.cfg", Bytes(fresh));

  SettingsRecord full = fresh;
  full.MusicOn = 0;
  full.Windowed = 1;
  full.SendToWorld = 1;
  full.AddText = cp1251::FromUtf8("Рыбак12345");
  full.GameName = "GAME1234";
  full.PlayerName = "player99";
  full.LevelCountText = "16";
  full.HighScores = ClearedHighScores();
  full.HighScores[0].name = cp1251::FromUtf8("Пятнадцать букв");
  full.HighScores[9].score_masked = 0xFFFFFFFFu;
  full.HelpPageCount = 255;
  Write(dir / "full.cfg", Bytes(full));

  std::vector<std::uint8_t> greedy = Bytes(fresh);
  for (std::size_t at : {4, 15, 24, 33}) greedy[at] = 0xFF;
  for (std::size_t row = 0; row < 10; ++row) greedy[36 + 20 * row] = 0xFF;
  Write(dir / "greedy.cfg", greedy);

  std::vector<std::uint8_t> shorter = Bytes(fresh);
  shorter.resize(239);
  Write(dir / "short.cfg", shorter);

  std::vector<std::uint8_t> longer = Bytes(full);
  longer.resize(300, 0xAA);
  Write(dir / "long.cfg", longer);
  return 0;
}
