// The 240-byte record of Config.cfg: the fresh install byte for byte, shifted names, masked
// scores, the table order and what any 240 bytes decode to.
#include "ui/settings_record.h"

#include <gtest/gtest.h>

#include <vector>

#include "codecs/cp1251.h"

namespace {

// "Клёвик" in code page 1251.
const std::vector<std::uint8_t> kKlevik = {0xCA, 0xEB, 0xB8, 0xE2, 0xE8, 0xEA};

void PutScore(SettingsBytes& b, std::size_t at, std::uint32_t stored) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(stored >> (8 * i));
}

SettingsBytes ExpectedDefaultFile() {
  SettingsBytes b{};
  b[0] = 1;                                                               // music
  b[1] = 1;                                                               // sound
  b[2] = 0;                                                               // full screen
  b[3] = 0;                                                               // no world submission
  b[4] = 0;                                                               // AddText empty
  const std::uint8_t game[] = {4, 0xC8, 0xE3, 0xF0, 0xE0};                // "Игра"
  const std::uint8_t player[] = {6, 0xC0, 0xED, 0xEE, 0xED, 0xE8, 0xEC};  // "Аноним"
  std::copy(std::begin(game), std::end(game), b.begin() + 15);
  std::copy(std::begin(player), std::end(player), b.begin() + 24);
  b[33] = 1;
  b[34] = '5';
  for (int r = 1; r <= 10; ++r) {
    const std::size_t at = 36 + 20 * (r - 1);
    b[at] = 6;
    for (std::size_t i = 0; i < kKlevik.size(); ++i) {
      b[at + 1 + i] = static_cast<std::uint8_t>(kKlevik[i] + r);
    }
    PutScore(b, at + 16, static_cast<std::uint32_t>(1100 - 100 * r) ^ 0x7BAAu);
  }
  b[236] = 7;
  return b;
}

std::uint32_t Plain(const HighScoreEntry& e) { return e.score_masked ^ ScoreMask; }

TEST(SettingsRecord, FreshInstallIsTheDefaultFileByteForByte) {
  const SettingsBytes bytes = EncodeSettings(DefaultSettings());
  const SettingsBytes expected = ExpectedDefaultFile();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(bytes[i], expected[i]) << "offset " << i;
  }
  // Row 1 (1000) as the brief's figures give it.
  EXPECT_EQ(bytes[52], 0x42);
  EXPECT_EQ(bytes[53], 0x78);
}

TEST(SettingsRecord, DecodingTheDefaultFileGivesTheDefaults) {
  const SettingsRecord r = DecodeSettings(ExpectedDefaultFile());
  EXPECT_EQ(r.MusicOn, 1);
  EXPECT_EQ(r.SoundOn, 1);
  EXPECT_EQ(r.Windowed, 0);
  EXPECT_EQ(r.AddText, "");
  EXPECT_EQ(r.GameName, cp1251::FromUtf8("Игра"));
  EXPECT_EQ(r.PlayerName, cp1251::FromUtf8("Аноним"));
  EXPECT_EQ(r.LevelCountText, "5");
  EXPECT_EQ(r.HelpPageCount, 7);
  for (int row = 0; row < 10; ++row) {
    EXPECT_EQ(r.HighScores[row].name, cp1251::FromUtf8("Клёвик"));
    EXPECT_EQ(Plain(r.HighScores[row]), 1000u - 100u * row);
  }
}

TEST(SettingsRecord, NamesShiftByTheirRowModulo256) {
  SettingsRecord r = DefaultSettings();
  r.HighScores[0].name = std::string(
      "\xFF"
      "A",
      2);
  r.HighScores[9].name = "z";
  r.HighScores[2].score_masked = 0 ^ ScoreMask;
  const SettingsBytes b = EncodeSettings(r);
  EXPECT_EQ(b[36 + 1], 0x00);  // 255 + 1 wraps to 0
  EXPECT_EQ(b[36 + 2], 'A' + 1);
  EXPECT_EQ(b[36 + 180 + 1], 'z' + 10);
  // A score of 0 is stored as the mask itself.
  const std::uint8_t zero[] = {0xAA, 0x7B, 0x00, 0x00};
  EXPECT_TRUE(std::equal(std::begin(zero), std::end(zero), b.begin() + 36 + 40 + 16));
  // And the way back restores the plain names.
  const SettingsRecord back = DecodeSettings(b);
  EXPECT_EQ(back.HighScores[0].name, r.HighScores[0].name);
  EXPECT_EQ(back.HighScores[9].name, "z");
}

TEST(SettingsRecord, LengthBytesAreLimitedToTheirFields) {
  SettingsBytes b{};
  b.fill(0xEE);
  const SettingsRecord r = DecodeSettings(b);
  EXPECT_EQ(r.AddText.size(), kAddTextMax);
  EXPECT_EQ(r.GameName.size(), kGameNameMax);
  EXPECT_EQ(r.PlayerName.size(), kPlayerNameMax);
  EXPECT_EQ(r.LevelCountText.size(), kLevelCountTextMax);
  for (const HighScoreEntry& e : r.HighScores) EXPECT_EQ(e.name.size(), kHighScoreNameMax);
  // The characters are the stored ones, not bytes of the neighbouring field.
  EXPECT_EQ(r.GameName, std::string(8, '\xEE'));
  EXPECT_EQ(r.HighScores[0].name, std::string(15, '\xED'));  // shifted back by row 1
}

TEST(SettingsRecord, OverlongTextsAreCutWhenEncoded) {
  SettingsRecord r = DefaultSettings();
  r.AddText = "ABCDEFGHIJKLMNOP";
  r.LevelCountText = "123";
  r.HighScores[0].name = std::string(20, 'n');
  const SettingsRecord back = DecodeSettings(EncodeSettings(r));
  EXPECT_EQ(back.AddText, "ABCDEFGHIJ");
  EXPECT_EQ(back.LevelCountText, "12");
  EXPECT_EQ(back.HighScores[0].name, std::string(15, 'n'));
  // The cut AddText did not spill into GameName.
  EXPECT_EQ(back.GameName, cp1251::FromUtf8("Игра"));
}

TEST(SettingsRecord, SortPutsTheHighestFirstAndKeepsEqualScoresInOrder) {
  HighScoreTable t;
  const std::uint32_t scores[10] = {5, 7, 5, 900, 5, 0, 4000000000u, 7, 1, 5};
  for (int i = 0; i < 10; ++i) {
    t[i].name = std::string(1, static_cast<char>('a' + i));
    t[i].score_masked = scores[i] ^ ScoreMask;
  }
  SortHighScores(t);
  std::string names;
  for (const auto& e : t) names += e.name;
  // Unsigned order: 4000000000 beats everything; the 7s and the 5s keep their file order.
  EXPECT_EQ(names, "gdbhacejif");
}

TEST(SettingsRecord, ClearRefillsTenThousandDownToOneThousand) {
  const HighScoreTable t = ClearedHighScores();
  for (int row = 0; row < 10; ++row) {
    EXPECT_EQ(Plain(t[row]), 10000u - 1000u * row);
    EXPECT_EQ(t[row].name, cp1251::FromUtf8("Клёвик"));
  }
}

}  // namespace
