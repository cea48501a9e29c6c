// The target rule, the time arithmetic of landings and the kind choice of new fish.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "world/fish.h"
#include "world/game_state.h"
#include "world/level.h"

namespace {

// "kind×count" entries joined by spaces.
std::string Describe(const LevelTargets& t) {
  std::string s;
  for (int i = 1; i <= t.Count; ++i) {
    if (!s.empty()) s += ' ';
    s += std::to_string(t.Kind[i]) + "x" + std::to_string(t.Number[i]);
  }
  return s;
}

TEST(TargetRule, FirstNineteenLevels) {
  struct Case {
    int level;
    const char* targets;
    int time_limit;
  };
  // Random levels draw kinds 4, 7, 4 (level 17) and 9 (level 18) from the queue below.
  const Case cases[] = {
      {1, "1x1", 11},
      {2, "1x2 2x1", 13},
      {3, "1x5", 15},
      {4, "1x3 2x2 3x1", 16},
      {5, "1x4 2x3 3x2 4x1", 20},
      {6, "2x10", 20},
      {7, "1x5 2x4 3x3 4x2 5x1", 25},
      {8, "1x6 2x5 3x4 4x3 5x2 6x1", 31},
      {9, "3x15", 25},
      {10, "1x7 2x6 3x5 4x4 5x3 6x2 7x1", 38},
      {11, "1x8 2x7 3x6 4x5 5x4 6x3 7x2 8x1", 46},
      {12, "4x20", 30},
      {13, "1x9 2x8 3x7 4x6 5x5 6x4 7x3 8x2 9x1", 55},
      {14, "1x10 2x9 3x8 4x7 5x6 6x5 7x4 8x3 9x2 10x1", 65},
      {15, "5x25", 35},
      {16, "1x10 2x10 3x10 4x10 5x10 6x10 7x10 8x10 9x10 10x10", 110},
      {17, "4x34 7x34 4x34", 112},
      {18, "9x54", 64},
      {19, "1x13 2x13 3x13 4x13 5x13 6x13 7x13 8x13 9x13 10x13", 140},
  };
  std::deque<int> draws = {3, 6, 3, 8};
  auto random = [&draws](int n) {
    EXPECT_EQ(n, 10);
    const int v = draws.front();
    draws.pop_front();
    return v;
  };
  for (const Case& c : cases) {
    const LevelTargets t = TargetsForLevel(c.level, random);
    EXPECT_EQ(Describe(t), c.targets) << "level " << c.level;
    EXPECT_EQ(TimeLimitFor(t), c.time_limit) << "level " << c.level;
  }
  EXPECT_TRUE(draws.empty());
}

TEST(LevelTime, GainsStopAtTheLimit) {
  struct Case {
    int left, limit;
    double seconds;
    int expected;
  };
  const Case cases[] = {
      {1000, 11, 0.5, 1050},  // a fish's half second
      {1080, 11, 0.5, 1100},  // 20 steps short of the limit: filled exactly, not beyond
      {1100, 11, 0.5, 1100},  // already full
      {1000, 25, 2, 1200},    // the time object with a 25 s limit
      {2400, 25, 2, 2500},    // never beyond the limit
      {1000, 25, -2, 800},    // the time-eating object
      {100, 25, -2, -100},    // it may take more than is left; the countdown then ends
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddLevelTime(c.left, c.limit, c.seconds), c.expected)
        << c.left << " + " << c.seconds << " s of " << c.limit;
  }
}

TEST(FishKind, FavoursTheFirstTargetEntries) {
  GameState s;
  s.TargetCount = 10;
  for (int i = 1; i <= 10; ++i) s.CatchTargets[i].Kind = static_cast<std::uint8_t>(i);
  // An early entry is taken at once; a late one may be drawn again, twice.
  std::deque<int> draws;
  auto random = [&draws](int) {
    const int v = draws.front();
    draws.pop_front();
    return v;
  };
  draws = {2};
  EXPECT_EQ(ChooseFishKind(s, random), 3);
  draws = {6, 1};  // entry 7, the coin says keep it
  EXPECT_EQ(ChooseFishKind(s, random), 7);
  draws = {6, 0, 9, 0, 0};  // entry 7, again: entry 10, again: entry 1
  EXPECT_EQ(ChooseFishKind(s, random), 1);
  draws = {9, 1, 0, 4};  // entry 10 kept by the first coin, the second draws entry 5
  EXPECT_EQ(ChooseFishKind(s, random), 5);
  EXPECT_TRUE(draws.empty());
}

TEST(FishKind, AnimationPeriodBySpeed) {
  const int expected[] = {4, 6, 7, 9, 10, 11, 13};
  for (int speed = 3; speed <= 9; ++speed) {
    EXPECT_EQ(AnimationPeriod(speed), expected[speed - 3]);
    EXPECT_EQ(AnimationPeriod(-speed), -expected[speed - 3]);
  }
  EXPECT_EQ(AnimationPeriod(2), 3);  // the bottom object
}

}  // namespace
