// The window's timers on a manual clock.
#include "engine/timer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Clock {
  std::uint64_t now = 1000;
};

// Runs every timer that falls due up to `end`, in time order, as the event loop does.
void AdvanceTo(engine::TimerSet& set, Clock& clock, std::uint64_t end) {
  for (;;) {
    std::uint64_t due = set.NextDue();
    if (due > end) break;
    clock.now = due;
    set.RunDue(due);
  }
  clock.now = end;
}

TEST(Timers, FirstTickOneIntervalAfterStartThenEveryInterval) {
  Clock clock;
  engine::TimerSet set([&] { return clock.now; });
  engine::TTimer t(set, 100);
  std::vector<std::uint64_t> ticks;
  t.OnTimer = [&] { ticks.push_back(clock.now); };
  AdvanceTo(set, clock, 1500);
  EXPECT_TRUE(ticks.empty());  // a disabled timer never ticks
  t.SetEnabled(true);
  AdvanceTo(set, clock, 1750);
  EXPECT_EQ(ticks, (std::vector<std::uint64_t>{1600, 1700}));
}

TEST(Timers, DisablingStopsAndReEnablingRestartsTheInterval) {
  Clock clock;
  engine::TimerSet set([&] { return clock.now; });
  engine::TTimer t(set, 100, true);
  int ticks = 0;
  t.OnTimer = [&] {
    ++ticks;
    t.SetEnabled(false);  // a handler may stop its own timer
  };
  AdvanceTo(set, clock, 2000);
  EXPECT_EQ(ticks, 1);
  clock.now = 2050;
  t.SetEnabled(true);
  AdvanceTo(set, clock, 2149);
  EXPECT_EQ(ticks, 1);
  AdvanceTo(set, clock, 2150);
  EXPECT_EQ(ticks, 2);
}

TEST(Timers, LateTicksAreNotMadeUp) {
  Clock clock;
  engine::TimerSet set([&] { return clock.now; });
  engine::TTimer t(set, 10, true);
  int ticks = 0;
  t.OnTimer = [&] { ++ticks; };
  clock.now = 1500;  // a handler blocked for half a second
  set.RunDue(clock.now);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(set.NextDue(), 1510u);
}

TEST(Timers, TicksNeverNestAndRunInDueOrder) {
  Clock clock;
  engine::TimerSet set([&] { return clock.now; });
  engine::TTimer a(set, 30, true), b(set, 20, true);
  std::string order;
  bool inside = false;
  auto handler = [&](char name) {
    EXPECT_FALSE(inside);
    inside = true;
    order += name;
    inside = false;
  };
  a.OnTimer = [&] { handler('a'); };
  b.OnTimer = [&] { handler('b'); };
  AdvanceTo(set, clock, 1060);
  // b 1020, a 1030, b 1040, then both at 1060 (ties in creation order).
  EXPECT_EQ(order, "babab");
}

TEST(Timers, FrameTimerTicksOnlyWhileActiveWithItsLag) {
  Clock clock;
  engine::TimerSet set([&] { return clock.now; });
  engine::TDXTimer frames(set, 16);
  std::vector<int> lags;
  int activations = 0, deactivations = 0;
  frames.OnTimerLag = [&](int lag) { lags.push_back(lag); };
  frames.OnActivate = [&] { ++activations; };
  frames.OnDeactivate = [&] { ++deactivations; };
  AdvanceTo(set, clock, 1048);
  EXPECT_EQ(lags.size(), 3u);
  frames.SetAppActive(false);
  AdvanceTo(set, clock, 2000);
  EXPECT_EQ(lags.size(), 3u);
  EXPECT_EQ(deactivations, 1);
  frames.SetAppActive(true);
  EXPECT_EQ(activations, 1);
  clock.now = 2050;  // late: three whole intervals since the last tick
  set.RunDue(clock.now);
  EXPECT_EQ(lags.back(), 3);
  frames.SetInterval(4);
  EXPECT_EQ(set.NextDue(), 2054u);
}

}  // namespace
