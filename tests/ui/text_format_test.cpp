// The number and text patterns of the screens, and the two phases of the blinking cursors.
#include "app/text_format.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(TextFormat, NumberPatterns) {
  struct Case {
    const char* pattern;
    std::int64_t value;
    const char* expected;
  };
  const Case cases[] = {
      {"%2d", 7, " 7"},
      {"%2d", 10, "10"},
      {"%2d", 123, "123"},
      {"%3d", -5, " -5"},
      {"%4d", 12, "  12"},
      {"%8d", 1500, "    1500"},
      {"%10d", 4294967295, "4294967295"},
      {"%10d", 900, "       900"},
      {"%-3d", 50, "50 "},
      {"%-5d", -200, "-200 "},
      {"%-5d", 123456, "123456"},
      {"%.8d", 31658, "00031658"},
      {"%.10d", 0, "0000000000"},
      {"%.8d", -3, "-00000003"},
      {"%.8d", 123456789, "123456789"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNumber(c.pattern, c.value), c.expected) << c.pattern << " " << c.value;
  }
}

TEST(TextFormat, TextPatternsCutToTheirLength) {
  EXPECT_EQ(FormatText("%.11s", "ABCDEFGHIJKLMNO"), "ABCDEFGHIJK");
  EXPECT_EQ(FormatText("%.8s", "short"), "short");
  EXPECT_EQ(FormatText("%.8s", ""), "");
  // Code page 1251 bytes count one each.
  EXPECT_EQ(FormatText("%.8s", "\xCA\xEB\xB8\xE2\xE8\xEA\xCA\xEB\xB8"),
            "\xCA\xEB\xB8\xE2\xE8\xEA\xCA\xEB");
}

TEST(TextFormat, UnknownPatternsAreRefused) {
  for (const char* p : {"%d%n", "%s", "%123d", "2d", "%.8x"}) {
    EXPECT_THROW(FormatNumber(p, 1), std::invalid_argument) << p;
  }
  EXPECT_THROW(FormatText("%8s", "x"), std::invalid_argument);
}

TEST(TextFormat, CursorsBlinkSixteenFramesOnSixteenOff) {
  struct Case {
    int frame;
    bool phase_a;
  };
  // Including the wrap of the 8-bit frame counter from 255 to 0.
  const Case cases[] = {{0, true},    {15, true},   {16, false}, {31, false}, {32, true},
                        {240, false}, {255, false}, {224, true}, {239, true}};
  for (const Case& c : cases) {
    const auto fc = static_cast<std::uint8_t>(c.frame);
    EXPECT_EQ(CursorPhaseA(fc), c.phase_a) << c.frame;
    // An edited field shows the cursor in phase A ...
    EXPECT_EQ(Blinking("abc", true, fc), c.phase_a ? "abc|" : "abc") << c.frame;
    // ... a field not being edited never does ...
    EXPECT_EQ(Blinking("abc", false, fc), "abc") << c.frame;
    // ... and the server address does the opposite.
    EXPECT_EQ(AddressBlinking("10.0.0.1", fc), c.phase_a ? "10.0.0.1" : "10.0.0.1|") << c.frame;
  }
}

}  // namespace
