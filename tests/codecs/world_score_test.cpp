/*
 * Tests the high-score codec: the '|'-joined submission text and its '0' padding, the
 * byte-to-bit-to-symbol encoding and its strict inverse, the token in a version reply, and ranking
 * into a ten-row table. Encode and Decode chain the codec's steps in both directions, and
 * DefaultTable stores each score XORed with ScoreMask, which ScoreAt removes.
 */
#include "codecs/world_score.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

namespace {

std::string Encode(std::string_view text) { return BitsToSymbols(BytesToBits(text)); }

std::optional<std::string> Decode(std::string_view symbols) {
  const auto bits = SymbolsToBits(symbols);
  if (!bits) return std::nullopt;
  return BitsToBytes(*bits);
}

HighScoreTable DefaultTable() {
  HighScoreTable table;
  for (int r = 1; r <= 10; ++r) {
    // Row r holds 1100 - 100r: 1000 in row one, 100 in row ten.
    table[r - 1] = {"row" + std::to_string(r),
                    static_cast<std::uint32_t>(1100 - 100 * r) ^ ScoreMask};
  }
  return table;
}

std::uint32_t ScoreAt(const HighScoreTable& table, int index) {
  return table[index].score_masked ^ ScoreMask;
}

TEST(SubmissionText, LengthsAndPadding) {
  struct Case {
    std::string name;
    size_t joined, padded, symbols;
  };
  // Text is padded with '0' to a multiple of five bytes, which is 40 bits or eight symbols: 41
  // bytes become 45, and 360 bits give 72 symbols, while 40 bytes need no padding.
  const Case cases[] = {
      {"\xC2\xE0\xF1\xFF", 41, 45, 72},  // a four-letter Russian name
      {"Bob", 40, 40, 64},
  };
  for (const auto& c : cases) {
    const std::string text = BuildSubmissionText(c.name, 5, "", "");
    EXPECT_EQ(text.size(), c.padded) << c.name;
    EXPECT_EQ(text.substr(c.joined), std::string(c.padded - c.joined, '0'));
    EXPECT_EQ(Encode(text).size(), c.symbols);
  }
  // "Fish", four bytes like the name above, also joins to 41 and gets four zeros; the 55-byte text
  // below is already a multiple of five and gets none.
  EXPECT_EQ(BuildSubmissionText("Fish", 5, "", ""),
            "type=0|name=Fish|score=5|key=X|p=|add=|z=0000");
  EXPECT_EQ(BuildSubmissionText("Ann", 4294967295u, "tok", "Msk"),
            "type=0|name=Ann|score=4294967295|key=X|p=tok|add=Msk|z=");
}

TEST(SymbolEncoding, KnownAnswers) {
  // Bits come most significant first: 'A' is 0x41.
  EXPECT_EQ(BytesToBits("A\xFF"), "0100000111111111");
  // 00000 00011 11111 10000 00001 11111 11000 00000
  EXPECT_EQ(Encode(std::string("\x00\xFF\x00\xFF\x00", 5)), "QR9LW92Q");
  // Short bit strings are padded on the left; anything but "0" is a one.
  EXPECT_EQ(BitsToSymbols("1"), "W");
  EXPECT_EQ(BitsToSymbols("x0000"), "L");
  // Padded to 0000111111, whose groups 00001 and 11111 give W and 9, as in the case above.
  EXPECT_EQ(BitsToSymbols("111111"), "W9");
}

TEST(SymbolEncoding, DecodeInvertsEncodeForEveryByte) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  EXPECT_EQ(Decode(Encode(all_bytes)), all_bytes);

  // A fixed seed makes a failing length reproducible.
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<int> byte(0, 255);
  for (size_t length = 0; length < 80; ++length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(byte(rng));
    EXPECT_EQ(Decode(Encode(text)), text) << "length " << length;
  }
}

// Encoding pads on the left, so in "9Q" the two leading bits of 9 are padding; they are ones, and
// the decode is refused.
TEST(SymbolEncoding, DecodeRejectsWhatNoTextEncodesTo) {
  const char* bad[] = {
      "q",   // lower case is not in the alphabet
      "Q0",  // nor are 0, 1, I and O
      "QI",
      "Q",   // five bits cannot hold a byte plus padding
      "9Q",  // padding bits must be zero
      "QR9LW92Q=",
  };
  for (const char* symbols : bad) EXPECT_FALSE(Decode(symbols).has_value()) << symbols;
  EXPECT_EQ(Decode(""), "");
}

// The token is the text between the fourth and fifth '|' and is empty without a fifth; ok needs
// the first field to be "OK" in upper case, yet the token is read even when ok is false.
TEST(VersionToken, FifthFieldOrEmpty) {
  struct Case {
    const char* response;
    bool ok;
    const char* token;
  };
  const Case cases[] = {
      {"OK|1|2|3|4|tok|x", true, "4"},
      {"OK|1|2|3|4", true, ""},  // four "|" only
      {"OK|1|2|3|tok|", true, "tok"},
      {"OK", true, ""},
      {"", false, ""},
      {"O", false, ""},
      {"ok|1|2|3|4|", false, "4"},
      {"<html>Not found</html>", false, ""},
  };
  for (const auto& c : cases) {
    const VersionReply reply = ParseVersionToken(c.response);
    EXPECT_EQ(reply.ok, c.ok) << c.response;
    EXPECT_EQ(reply.token, c.token) << c.response;
  }
}

TEST(HighScores, QualifiesOnlyAboveRowTen) {
  HighScoreTable table = DefaultTable();  // row 10 holds 100
  struct Case {
    std::int32_t score;
    bool qualifies;
  };
  const Case cases[] = {{101, true}, {100, false}, {0, false}, {-1, false}, {INT32_MIN, false}};
  for (const auto& c : cases) EXPECT_EQ(Qualifies(c.score, table), c.qualifies) << c.score;

  table[9].score_masked = 0 ^ ScoreMask;
  EXPECT_TRUE(Qualifies(1, table));
  EXPECT_FALSE(Qualifies(-5, table));  // would be 4294967291 if read as unsigned
}

TEST(HighScores, InsertGoesBelowEqualScoresAndDropsRowTen) {
  HighScoreTable table = DefaultTable();
  const HighScoreTable before = table;
  // 900 equals row two's score, so the new row goes below it at index 2, and the rows from there
  // shift down one.
  EXPECT_EQ(InsertHighScore(table, 900, "New"), 2);
  EXPECT_EQ(table[2].name, "New");
  EXPECT_EQ(ScoreAt(table, 2), 900u);
  EXPECT_EQ(table[1].name, "row2");
  for (int i = 3; i < 10; ++i) EXPECT_EQ(table[i].name, before[i - 1].name);
  EXPECT_EQ(ScoreAt(table, 9), 200u);  // the old 100 is gone
}

TEST(HighScores, InsertAtTopBottomAndNameCut) {
  HighScoreTable table = DefaultTable();
  EXPECT_EQ(InsertHighScore(table, 5000, "ABCDEFGHIJKLMNO"), 0);
  // Names are cut to 12 characters.
  EXPECT_EQ(table[0].name, "ABCDEFGHIJKL");
  EXPECT_EQ(table[0].score_masked, 5000u ^ ScoreMask);
  EXPECT_EQ(table[1].name, "row1");

  // After the insert above, row nine (200) is last; 250 beats it, goes below row eight's 300 and
  // pushes row nine out.
  EXPECT_EQ(InsertHighScore(table, 250, "Low"), 9);
  EXPECT_EQ(table[9].name, "Low");
  EXPECT_EQ(table[8].name, "row8");
}

TEST(HighScores, NonQualifyingScoreLeavesTableAlone) {
  HighScoreTable table = DefaultTable();
  // A score equal to row ten's is not enough.
  EXPECT_EQ(InsertHighScore(table, 100, "Same"), std::nullopt);
  EXPECT_EQ(InsertHighScore(table, -7, "Minus"), std::nullopt);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(table[i].name, "row" + std::to_string(i + 1));
}

}  // namespace
