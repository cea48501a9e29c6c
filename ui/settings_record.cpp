/*
 * Converts between SettingsRecord and the fixed 240-byte file image, and builds and orders the
 * high-score tables. Flags take one byte each. Strings are a length byte followed by their
 * capacity in bytes. Score rows are 20 bytes each from offset 36 to 236. Names are shifted per row
 * on encoding and shifted back on decoding.
 */
#include "ui/settings_record.h"

#include <algorithm>

#include "codecs/cp1251.h"

namespace {

// Field offsets of the record.
constexpr std::size_t kMusicOnAt = 0, kSoundOnAt = 1, kWindowedAt = 2, kSendToWorldAt = 3;
// Each string takes one length byte plus its capacity: 4 + 1 + 10 = 15, then 15 + 1 + 8 = 24, 24 +
// 1 + 8 = 33, and 33 + 1 + 2 = 36.
constexpr std::size_t kAddTextAt = 4, kGameNameAt = 15, kPlayerNameAt = 24;
constexpr std::size_t kLevelCountTextAt = 33, kHighScoresAt = 36, kHelpPageCountAt = 236;
// An entry is a length byte and 15 name bytes, then the 4-byte score at 16 to 19.
constexpr std::size_t kEntrySize = 20, kEntryScoreAt = 16;

const std::string& DefaultName() {
  static const std::string name = cp1251::FromUtf8("Клёвик");
  return name;
}

// Row r scores first minus step times r, stored XORed with ScoreMask. For example, TableOf(1000,
// 100) gives 1000, 900, 800 and so on.
HighScoreTable TableOf(std::uint32_t first, std::uint32_t step) {
  HighScoreTable table;
  for (std::size_t r = 0; r < table.size(); ++r) {
    table[r].name = DefaultName();
    table[r].score_masked = (first - step * static_cast<std::uint32_t>(r)) ^ ScoreMask;
  }
  return table;
}

// Row r moves by direction times (r + 1): row 0 by one, row 9 by ten. The byte cast wraps modulo
// 256, so shifting back restores every byte.
void ShiftNames(HighScoreTable& table, int direction) {
  for (std::size_t r = 0; r < table.size(); ++r) {
    const int shift = direction * static_cast<int>(r + 1);
    for (char& c : table[r].name) {
      c = static_cast<char>(static_cast<std::uint8_t>(c) + shift);
    }
  }
}

// Bytes past the copied text keep the zeros the caller's array started with.
void PutString(SettingsBytes& out, std::size_t at, std::size_t capacity, const std::string& s) {
  const std::size_t n = std::min(s.size(), capacity);
  out[at] = static_cast<std::uint8_t>(n);
  std::copy_n(s.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

std::string GetString(std::span<const std::uint8_t, kSettingsSize> in, std::size_t at,
                      std::size_t capacity) {
  // Capping a damaged length byte keeps the read inside its own field.
  const std::size_t n = std::min<std::size_t>(in[at], capacity);
  const auto* first = reinterpret_cast<const char*>(in.data() + at + 1);
  return std::string(first, n);
}

// Little-endian: the lowest byte goes first.
void PutU32(SettingsBytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetU32(std::span<const std::uint8_t, kSettingsSize> in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
  return v;
}

}  // namespace

SettingsRecord DefaultSettings() {
  SettingsRecord r;
  r.GameName = cp1251::FromUtf8("Игра");
  r.PlayerName = cp1251::FromUtf8("Аноним");
  r.LevelCountText.assign(1, '5');  // assigning the literal trips a false -Wrestrict in GCC 12
  r.HighScores = DefaultHighScores();
  return r;
}

HighScoreTable DefaultHighScores() { return TableOf(1000, 100); }

HighScoreTable ClearedHighScores() { return TableOf(10000, 1000); }

void ScrambleNames(HighScoreTable& table) { ShiftNames(table, +1); }

void UnscrambleNames(HighScoreTable& table) { ShiftNames(table, -1); }

// Compares the unmasked scores. stable_sort keeps rows with equal scores in their order.
void SortHighScores(HighScoreTable& table) {
  std::stable_sort(table.begin(), table.end(),
                   [](const HighScoreEntry& a, const HighScoreEntry& b) {
                     return (a.score_masked ^ ScoreMask) > (b.score_masked ^ ScoreMask);
                   });
}

SettingsBytes EncodeSettings(const SettingsRecord& record) {
  SettingsBytes out{};
  out[kMusicOnAt] = record.MusicOn;
  out[kSoundOnAt] = record.SoundOn;
  out[kWindowedAt] = record.Windowed;
  out[kSendToWorldAt] = record.SendToWorld;
  PutString(out, kAddTextAt, kAddTextMax, record.AddText);
  PutString(out, kGameNameAt, kGameNameMax, record.GameName);
  PutString(out, kPlayerNameAt, kPlayerNameMax, record.PlayerName);
  PutString(out, kLevelCountTextAt, kLevelCountTextMax, record.LevelCountText);
  // Names are cut to 15 before shifting, so what PutString writes is the whole shifted name.
  HighScoreTable shifted = record.HighScores;
  for (auto& row : shifted) row.name.resize(std::min(row.name.size(), kHighScoreNameMax));
  ScrambleNames(shifted);
  for (std::size_t r = 0; r < shifted.size(); ++r) {
    const std::size_t at = kHighScoresAt + kEntrySize * r;
    PutString(out, at, kHighScoreNameMax, shifted[r].name);
    PutU32(out, at + kEntryScoreAt, shifted[r].score_masked);
  }
  out[kHelpPageCountAt] = record.HelpPageCount;
  return out;
}

SettingsRecord DecodeSettings(std::span<const std::uint8_t, kSettingsSize> in) {
  SettingsRecord r;
  r.MusicOn = in[kMusicOnAt];
  r.SoundOn = in[kSoundOnAt];
  r.Windowed = in[kWindowedAt];
  r.SendToWorld = in[kSendToWorldAt];
  r.AddText = GetString(in, kAddTextAt, kAddTextMax);
  r.GameName = GetString(in, kGameNameAt, kGameNameMax);
  r.PlayerName = GetString(in, kPlayerNameAt, kPlayerNameMax);
  r.LevelCountText = GetString(in, kLevelCountTextAt, kLevelCountTextMax);
  for (std::size_t row = 0; row < r.HighScores.size(); ++row) {
    const std::size_t at = kHighScoresAt + kEntrySize * row;
    r.HighScores[row].name = GetString(in, at, kHighScoreNameMax);
    r.HighScores[row].score_masked = GetU32(in, at + kEntryScoreAt);
  }
  // Unshifting follows the reads because each row's shift depends on its position.
  UnscrambleNames(r.HighScores);
  r.HelpPageCount = in[kHelpPageCountAt];
  return r;
}
