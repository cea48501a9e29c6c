// The settings-and-scores record: the 240 bytes of Config.cfg and the fields they hold. Pure
// encoding and the table rules, no files: LoadSettings and SaveSettings do the file handling.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "codecs/high_score_table.h"

inline constexpr std::size_t kSettingsSize = 240;
using SettingsBytes = std::array<std::uint8_t, kSettingsSize>;

// Capacities of the record's short strings, in characters.
inline constexpr std::size_t kAddTextMax = 10;
inline constexpr std::size_t kGameNameMax = 8;
inline constexpr std::size_t kPlayerNameMax = 8;
inline constexpr std::size_t kLevelCountTextMax = 2;
inline constexpr std::size_t kHighScoreNameMax = 15;

// The fields in memory: texts in code page 1251, names plain, scores masked.
struct SettingsRecord {
  std::uint8_t MusicOn = 1;
  std::uint8_t SoundOn = 1;
  std::uint8_t Windowed = 0;
  std::uint8_t SendToWorld = 0;
  std::string AddText;
  std::string GameName;
  std::string PlayerName;
  std::string LevelCountText;
  HighScoreTable HighScores;
  std::uint8_t HelpPageCount = 7;
};

// What a fresh install starts with.
SettingsRecord DefaultSettings();
// Row r holds "Клёвик" with 1100 - 100 r (the fresh table).
HighScoreTable DefaultHighScores();
// Row r holds "Клёвик" with 11000 - 1000 r (what the HiScores screen's "Clear" puts back).
HighScoreTable ClearedHighScores();

// Names are stored shifted by their row number (1..10) against hand editing, modulo 256.
void ScrambleNames(HighScoreTable& table);
void UnscrambleNames(HighScoreTable& table);

// Highest score first by a selection sort that keeps equal scores in their order.
void SortHighScores(HighScoreTable& table);

// The file image: names shifted, scores masked as held, bytes past each text zero. Texts longer
// than their field are cut.
SettingsBytes EncodeSettings(const SettingsRecord& record);
// Any 240 bytes decode: every length byte is limited to its field's capacity.
SettingsRecord DecodeSettings(std::span<const std::uint8_t, kSettingsSize> bytes);
