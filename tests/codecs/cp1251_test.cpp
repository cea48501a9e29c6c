/*
 * Checks the cp1251 codec both ways. Every byte from 1 to 255 except 0x98 must survive ToUtf8 and
 * then FromUtf8. FromUtf8 must drop characters outside the code page and a cut UTF-8 sequence.
 */
#include "codecs/cp1251.h"

#include <gtest/gtest.h>

TEST(Cp1251, RoundTripsEveryByteButTheUnassignedOne) {
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(cp1251::FromUtf8(cp1251::ToUtf8(one)), one) << b;
  }
}

TEST(Cp1251, RussianTextAndDroppedCharacters) {
  EXPECT_EQ(cp1251::FromUtf8("Клёвик"), "\xCA\xEB\xB8\xE2\xE8\xEA");
  EXPECT_EQ(cp1251::ToUtf8("\xC8\xE3\xF0\xE0"), "Игра");
  EXPECT_EQ(cp1251::FromUtf8("a\xE2\x82\xAC"
                             "b\xF0\x9F\x90\x9F"),
            "a\x88"
            "b");                             // € kept, fish dropped
  EXPECT_EQ(cp1251::FromUtf8("x\xC3"), "x");  // cut sequence dropped
}
