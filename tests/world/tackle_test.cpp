// The boat and its tackle, steered by keys and by the pointer's flags.
#include <gtest/gtest.h>

#include "codecs/cp1251.h"
#include "game_helpers.h"

namespace {

// Each test starts with level 1 running and both spawn tables full, so no fish or object enters
// the water to disturb the tackle.
class Tackle : public ::testing::Test {
 protected:
  void SetUp() override {
    g.StartAndPlay();
    g.CalmWater();
  }
  kvtest::Playing g;
};

// Rest is 225, and 60 steps of 6 reach 525. The hook already rises in the first frame after
// release, to 519, and the rise covers (525 - 225) / 6 = 50 frames, so 49 more land it exactly at
// rest.
TEST_F(Tackle, HookGoesDownToItsDeepestPointAndReelsBackExactly) {
  EXPECT_EQ(g.Hook().Y, 225);
  g.Lower(60);
  EXPECT_EQ(g.Hook().Y, 525);
  EXPECT_FALSE(g.Hook().Pulling);
  g.Frames(1);
  EXPECT_EQ(g.Hook().Y, 519);
  EXPECT_TRUE(g.Hook().Pulling);
  EXPECT_TRUE(g.P().Reeling);
  EXPECT_EQ(g.P().Rod->Frame, 1);
  EXPECT_EQ(g.P().Line->Bottom, 519);
  EXPECT_TRUE(g.Heard("Up"));
  g.Frames(49);
  EXPECT_EQ(g.Hook().Y, 225);
  EXPECT_FALSE(g.P().Reeling);
  EXPECT_FALSE(g.Hook().Pulling);
  EXPECT_EQ(g.PlayCount("Up"), 1);  // once per reel-in
}

// One step down is 231. A single rising frame returns the hook to 225 and ends the reel-in in that
// same frame, so the Up sound starts once and has already stopped.
TEST_F(Tackle, ReleaseOneStepDownIsBackAtRestInOneFrame) {
  g.Lower(1);
  EXPECT_EQ(g.Hook().Y, 231);
  g.Frames(1);
  EXPECT_EQ(g.Hook().Y, 225);
  EXPECT_EQ(g.P().Rod->Frame, 0);
  EXPECT_FALSE(g.P().Reeling);
  EXPECT_FALSE(g.Hook().Pulling);
  EXPECT_EQ(g.PlayCount("Up"), 1);
  EXPECT_FALSE(g.Heard("Up"));
}

// Ten steps reach 285, and two rising frames bring the hook to 273. Holding Down again freezes the
// hook and silences Up. Releasing it resumes the rise and starts the sound a second time.
TEST_F(Tackle, DownWhileRisingHoldsTheHookAndRestartsTheSoundOnRelease) {
  g.Lower(10);
  g.Frames(2);
  EXPECT_EQ(g.Hook().Y, 273);
  g.HoldDown(true);
  g.Frames(5);
  EXPECT_EQ(g.Hook().Y, 273);  // no step down once the rise began
  EXPECT_FALSE(g.Hook().Pulling);
  EXPECT_FALSE(g.Heard("Up"));
  g.HoldDown(false);
  g.Frames(1);
  EXPECT_EQ(g.Hook().Y, 267);
  EXPECT_TRUE(g.Hook().Pulling);
  EXPECT_EQ(g.PlayCount("Up"), 2);
}

// The left limit is 46, and the rod sits 7 to the right of the boat. Going right, the boat stops
// within one step of 770 - Width / 2. It moves in steps of 6 from 46, so its X stays on that grid.
TEST_F(Tackle, BoatStaysOnTheLakeAndCarriesItsTackle) {
  g.host.HoldKey(vk::kLeft, true);
  g.Frames(100);
  g.host.HoldKey(vk::kLeft, false);
  EXPECT_EQ(g.P().X, 46);
  EXPECT_EQ(g.P().Rod->X, 53);
  EXPECT_EQ(g.P().Float->X, 46);
  EXPECT_EQ(g.Hook().X, 46);
  EXPECT_EQ(g.P().Line->X, 46);
  g.host.HoldKey('L', true);
  g.Frames(200);
  g.host.HoldKey('L', false);
  const int right = 770 - g.P().Width / 2;
  EXPECT_GE(g.P().X, right);
  EXPECT_LT(g.P().X - 6, right);
  EXPECT_EQ((g.P().X - 46) % 6, 0);
  // H and the Right arrow together: both moves in the same frame.
  g.P().X = 262;
  g.host.HoldKey('H', true);
  g.host.HoldKey(vk::kRight, true);
  g.Frames(3);
  EXPECT_EQ(g.P().X, 262);
}

// The boat starts at 262, so one pointer-left frame moves it to 256. At the left limit 46 the flag
// does not move the boat, so it is kept. MouseHeld lowers the hook like Down: 4 frames give 225 +
// 24 = 249, and release rises one step.
TEST_F(Tackle, PointerFlagsSteerAndAreClearedOnlyWhenTheyMoved) {
  g.F().MouseMovingLeft = true;
  g.Frames(1);
  EXPECT_EQ(g.P().X, 256);
  EXPECT_FALSE(g.F().MouseMovingLeft);
  g.Frames(1);
  EXPECT_EQ(g.P().X, 256);  // one step per pointer move
  g.P().X = 46;
  g.F().MouseMovingLeft = true;
  g.Frames(1);
  EXPECT_EQ(g.P().X, 46);
  EXPECT_TRUE(g.F().MouseMovingLeft);  // it did not move the boat, so it stays
  g.F().MouseMovingLeft = false;
  g.F().MouseHeld = true;
  g.Frames(4);
  EXPECT_EQ(g.Hook().Y, 249);
  g.F().MouseHeld = false;
  g.Frames(1);
  EXPECT_EQ(g.Hook().Y, 243);
  EXPECT_TRUE(g.Hook().Pulling);
}

// The remote player is spawned with SinglePlayer at 0, and the flag is restored afterwards. Its
// ten-character name is shown cut to eight, and its longer name gives a smaller offset than the
// local one's empty name. The hook's Owner carries the index 1.
TEST_F(Tackle, NameOffsetCentresTheNameOnTheBoat) {
  EXPECT_EQ(g.P().DisplayName, "");
  EXPECT_EQ(g.P().NameOffsetX, g.P().Width / 2 + 25);
  g.F().SinglePlayer = 0;
  TPlayer* remote = g.F().Engine().Spawn<TPlayer>(g.F(), 1, cp1251::FromUtf8("Рыболовец1"));
  g.F().SinglePlayer = 1;
  EXPECT_EQ(remote->DisplayName, cp1251::FromUtf8("Рыболове"));
  EXPECT_FALSE(remote->Visible);
  EXPECT_LT(remote->NameOffsetX, remote->Width / 2 + 25);
  EXPECT_EQ(remote->Hook->Owner, 1);
}

}  // namespace

namespace {

// In a match, lowering the hook records the boat's X and the hook's depth as they are at that
// moment. The fixture's single-player flag is restored at the end.
TEST_F(Tackle, PositionIsRecordedOnlyInAMatch) {
  g.Lower(2);
  g.Frames(1);
  EXPECT_EQ(g.P().SentX, 0);  // single player: no position check at all
  EXPECT_EQ(g.P().SentDepth, 0);
  g.F().SinglePlayer = 0;
  g.Lower(2);
  EXPECT_EQ(g.P().SentX, g.P().X);
  EXPECT_EQ(g.P().SentDepth, g.Hook().Y);
  g.F().SinglePlayer = 1;
}

}  // namespace
