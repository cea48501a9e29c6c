// Helpers of the high-score tests: a single-player game played to its end with a chosen score,
// and the rows of the local table as Config.cfg holds them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/high_score_table.h"
#include "platform/keys.h"
#include "support/game_fixture.h"
#include "world/player.h"

namespace kvtest {

// Starts a game from the main menu, gives the player `score` points and lets the time run
// out; "КОНЕЦ ИГРЫ" holds for two Timer3 ticks before the name entry (or the menu).
inline void PlayToTheEnd(Game& g, std::int32_t score) {
  TForm1& f = *g.form;
  f.MenuSel = 1;
  g.host.Press(vk::kReturn);
  g.Frames(2000 / 16 + 2);
  f.PlayerSprites[f.LocalIndex]->SetPlainScore(score);
  f.TimeLeft = 1;
  g.Frames(2);
  g.host.Advance(4000);
}

// Where the check box beside "Отправить очки на мировую" is.
constexpr int kCheckBoxX = 387, kCheckBoxY = 389;

inline std::vector<std::uint8_t> FileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Row {
  std::string name;  // code page 1251
  std::uint32_t score = 0;
  bool operator==(const Row&) const = default;
};

// Row r (1 to 10) of the table in the file: names shifted by r, scores masked, little-endian.
inline Row RowInFile(const std::vector<std::uint8_t>& bytes, int r) {
  Row row;
  const std::size_t at = 36 + 20 * static_cast<std::size_t>(r - 1);
  if (bytes.size() < at + 20) return row;
  const std::size_t length = bytes[at] > 15 ? 15 : bytes[at];
  for (std::size_t i = 0; i < length; ++i) {
    row.name += static_cast<char>(static_cast<std::uint8_t>(bytes[at + 1 + i] - r));
  }
  std::uint32_t held = 0;
  for (int i = 3; i >= 0; --i) held = (held << 8) | bytes[at + 16 + static_cast<std::size_t>(i)];
  row.score = held ^ ScoreMask;
  return row;
}

inline Row RowInMemory(const TForm1& f, int r) {
  const HighScoreEntry& e = f.HighScores[static_cast<std::size_t>(r - 1)];
  return {e.name, e.score_masked ^ ScoreMask};
}

}  // namespace kvtest
