// The local high-score table as the game holds it: ten rows, best first, with plain names in
// code page 1251 and scores kept masked in memory as well as in Config.cfg.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Every stored or sent score is exclusive-or'ed with this; un-mask a copy before comparing.
constexpr std::uint32_t ScoreMask = 31658;

struct HighScoreEntry {
  std::string name;  // code page 1251, at most 15 characters
  std::uint32_t score_masked = ScoreMask;
};

using HighScoreTable = std::array<HighScoreEntry, 10>;
