// The time bonus after a won single-player level: whole seconds left pay to the last one.
#include <gtest/gtest.h>

#include "game_helpers.h"

namespace {

constexpr int kTick = 128;  // the bonus timer's interval in ms

TEST(WinBonus, EveryWholeSecondLeftPaysFivePointsBeforeTheNextLevel) {
  struct Case {
    int time_left;  // hundredths of a second when the count begins
    int paying_ticks;
    int left_after;  // what the paying ticks leave
  };
  const Case cases[] = {{700, 7, 0}, {100, 1, 0}, {99, 0, 99}};
  for (const Case& c : cases) {
    kvtest::Playing g;
    g.StartAndPlay();
    TForm1& f = g.F();
    g.CatchALoneFish();
    ASSERT_TRUE(f.Timer4.Enabled()) << c.time_left;
    f.TimeLeft = c.time_left;
    const int score = g.Score();
    g.host.Advance(static_cast<std::uint64_t>(c.paying_ticks) * kTick);
    EXPECT_EQ(g.Score(), score + 5 * c.paying_ticks) << c.time_left;
    EXPECT_EQ(f.TimeLeft, c.left_after) << c.time_left;
    EXPECT_EQ(f.LevelNumber, 1) << c.time_left;
    EXPECT_TRUE(f.Timer4.Enabled()) << c.time_left;
    g.host.Advance(kTick);
    EXPECT_FALSE(f.Timer4.Enabled()) << c.time_left;
    EXPECT_EQ(f.LevelNumber, 2) << c.time_left;
    EXPECT_EQ(g.Score(), score + 5 * c.paying_ticks) << c.time_left;
    EXPECT_EQ(f.TimeLeft, 1300) << c.time_left;  // level 2's full time; nothing carried over
  }
}

}  // namespace
