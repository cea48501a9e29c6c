// Fish and objects in the water: swimming, hooking by the rising hook, landing and its effects.
#include <gtest/gtest.h>

#include "game_helpers.h"

namespace {

// Speeds of 21 and more make no step per frame: a placed sprite stays where the test put it.
constexpr int kStill = 100;

class Catch : public ::testing::Test {
 protected:
  void SetUp() override {
    g.StartAndPlay();
    g.CalmWater();
    g.StopCountdown();
  }
  // Lowers the hook 10 steps (to 285), so a sprite placed just under it is touched as soon as
  // the hook starts rising.
  void Lower() { g.Lower(10); }
  TFish* FishAtHook(int kind) { return g.PlaceFish(kind, g.Hook().X - 10, g.Hook().Y - 5, kStill); }
  // Frames until the sprite is gone, at most `limit`.
  int FramesUntilGone(const TSprite* s, int limit = 30) {
    for (int i = 1; i <= limit; ++i) {
      g.Frames(1);
      if (!g.Alive(s)) return i;
    }
    return -1;
  }
  kvtest::Playing g;
  TForm1& f = g.F();
};

TEST_F(Catch, HookedFishIsLandedAtTheSurfaceAndWinsTheLevel) {
  ASSERT_EQ(f.LevelNumber, 1);
  ASSERT_EQ(f.TargetCount, 1);
  ASSERT_EQ(f.CatchTargets[1].Kind, 1);
  ASSERT_EQ(f.CatchTargets[1].Count, 1);
  Lower();
  TFish* fish = FishAtHook(1);
  f.TimeLeft = 1000;
  const std::uint8_t fish_count = f.FishCount;
  g.Frames(1);
  EXPECT_TRUE(fish->Hooked);
  EXPECT_TRUE(g.P().HasCatch);
  EXPECT_EQ(f.CatchPopupPoints, 10);
  EXPECT_LE(fish->Angle, -60);
  EXPECT_GE(fish->Angle, -69);
  EXPECT_EQ(fish->Y, g.Hook().Y);  // it hangs from the hook
  g.Frames(1);
  EXPECT_EQ(g.P().Rod->Frame, 2);  // bent with a catch
  // The hook climbs from 273 in steps of 6; the fish lands once it is above y 230.
  EXPECT_EQ(FramesUntilGone(fish), 8);
  EXPECT_EQ(g.Score(), 10);
  EXPECT_EQ(f.TimeLeft, 1050);
  EXPECT_EQ(f.CatchTargets[1].Count, 0);
  EXPECT_EQ(f.TargetsDone, 1);
  EXPECT_EQ(f.FishCount, fish_count - 1);
  EXPECT_TRUE(f.CatchPopupActive);
  EXPECT_EQ(f.CatchPopupY, g.P().Float->Y);
  // Won: the countdown stops, the world stands still and the bonus counts.
  EXPECT_FALSE(f.Timer1.Enabled());
  EXPECT_TRUE(f.Timer2.Enabled());
  EXPECT_TRUE(f.Timer4.Enabled());
}

TEST_F(Catch, TimeBonusNeverPassesTheLimit) {
  Lower();
  TFish* fish = FishAtHook(1);
  f.TimeLeft = f.TimeLimit * 100 - 20;
  FramesUntilGone(fish);
  EXPECT_EQ(f.TimeLeft, f.TimeLimit * 100);
}

TEST_F(Catch, TwoFishOnOneHookBothCount) {
  f.CatchTargets[1].Count = 2;
  f.TimeLeft = 500;
  Lower();
  TFish* a = FishAtHook(1);
  TFish* b = FishAtHook(1);
  g.Frames(1);
  EXPECT_TRUE(a->Hooked);
  EXPECT_TRUE(b->Hooked);
  EXPECT_EQ(f.CatchPopupPoints, 20);
  FramesUntilGone(a);
  EXPECT_FALSE(g.Alive(b));
  EXPECT_EQ(g.Score(), 20);
  EXPECT_EQ(f.TimeLeft, 600);
  EXPECT_EQ(f.CatchTargets[1].Count, 0);
  EXPECT_TRUE(f.Timer4.Enabled());
}

TEST_F(Catch, SameKindInTwoEntriesIsCountedInBoth) {
  f.TargetCount = 2;
  f.CatchTargets[1] = {4, 2, f.CatchTargets[1].CountX};
  f.CatchTargets[2] = {4, 1, f.CatchTargets[2].CountX};
  Lower();
  TFish* fish = FishAtHook(4);
  FramesUntilGone(fish);
  EXPECT_EQ(f.CatchTargets[1].Count, 1);
  EXPECT_EQ(f.CatchTargets[2].Count, 0);
  EXPECT_EQ(f.TargetsDone, 1);
  EXPECT_FALSE(f.Timer4.Enabled());
  EXPECT_FALSE(f.Timer2.Enabled());
}

TEST_F(Catch, BiteZoneOfKindTenIsAPenaltyThatStillCounts) {
  f.CatchTargets[1].Kind = 10;
  Lower();
  TFish* fish = FishAtHook(10);
  // Put the hook, as it will be after its first step up, in the middle of the fish's head end.
  const int hx = g.Hook().X, hy = g.Hook().Y - 6;
  fish->Y = hy;
  for (fish->X = hx - fish->Width; !fish->InBiteZone(hx, hy); ++fish->X) {
    ASSERT_LT(fish->X, hx + 10);
  }
  f.TimeLeft = 700;
  g.Frames(1);
  EXPECT_TRUE(fish->Hooked);
  EXPECT_TRUE(fish->PenaltyCatch);
  EXPECT_EQ(f.CatchPopupPoints, -50);
  FramesUntilGone(fish);
  EXPECT_EQ(g.Score(), -50);
  EXPECT_EQ(f.TimeLeft, 750);
  EXPECT_EQ(f.CatchTargets[1].Count, 0);
  // The HUD shows it as a negative number, not as a huge one.
  EXPECT_EQ(TForm1::DisplayedScore(UnmaskScore(static_cast<std::uint32_t>(g.P().Score))), -50);
}

TEST_F(Catch, NothingIsHookedWhileTheHookGoesDownOrRests) {
  TFish* fish = FishAtHook(1);
  TObjcts* obj = g.PlaceObject(3, g.Hook().X - 5, g.Hook().Y - 5, kStill);
  g.Frames(3);
  g.Lower(3);
  EXPECT_FALSE(fish->Hooked);
  EXPECT_FALSE(obj->Hooked);
}

TEST_F(Catch, SwimmingFishLeavesTheWaterAtTheFarSide) {
  const int others = g.Count<TFish>();
  TFish* fish = g.PlaceFish(2, 805, 400, -3);
  g.Frames(1);
  EXPECT_EQ(fish->X, 799);
  const int frames = (805 + fish->Width + 20 + 5) / 6 + 1;
  for (int i = 0; i < frames && g.Alive(fish); ++i) g.Frames(1);
  EXPECT_FALSE(g.Alive(fish));
  // The water may have made a new one in that frame.
  EXPECT_EQ(f.FishCount, 9 + g.Count<TFish>() - others);
}

TEST_F(Catch, FishAndObjectsOfAnOldLevelGoOnTheirFirstMove) {
  TFish* fish = g.PlaceFish(1, 400, 400, 3);
  TObjcts* obj = g.PlaceObject(1, 400, 300, 3);
  f.NextLevel(5);
  EXPECT_EQ(f.FishCount, 0);
  g.Frames(1);
  EXPECT_FALSE(g.Alive(fish));
  EXPECT_FALSE(g.Alive(obj));
  EXPECT_EQ(f.FishCount, 0);
  EXPECT_EQ(f.ObjCount, 0);
}

TEST_F(Catch, LandedObjectsChangeScoreAndTime) {
  struct Case {
    int kind, time_limit, time_left, score, time_after;
  };
  const Case cases[] = {
      {4, 25, 1000, 0, 1200},  {4, 25, 2400, 0, 2500},   {2, 25, 1000, -50, 800},
      {3, 25, 1000, 50, 1000}, {1, 25, 1000, -50, 1000}, {5, 25, 1000, 100, 1000},
  };
  for (const Case& c : cases) {
    kvtest::Playing p;
    p.StartAndPlay();
    p.CalmWater();
    p.StopCountdown();
    p.F().TimeLimit = c.time_limit;
    p.Lower(10);
    TObjcts* obj = p.PlaceObject(c.kind, p.Hook().X - 5, p.Hook().Y - 5, c.kind == 5 ? 2 : kStill);
    const std::uint8_t bottom = p.F().BottomObjCount;
    p.F().TimeLeft = c.time_left;
    p.Frames(1);
    EXPECT_TRUE(obj->Hooked) << "kind " << c.kind;
    EXPECT_EQ(p.F().CatchPopupPoints, c.score) << "kind " << c.kind;
    for (int i = 0; i < 20 && p.Alive(obj); ++i) p.Frames(1);
    EXPECT_FALSE(p.Alive(obj)) << "kind " << c.kind;
    EXPECT_EQ(p.Score(), c.score) << "kind " << c.kind;
    EXPECT_EQ(p.F().TimeLeft, c.time_after) << "kind " << c.kind;
    EXPECT_EQ(p.F().ObjCount, 9 + p.Count<TObjcts>()) << "kind " << c.kind;
    if (c.kind == 5) {
      EXPECT_EQ(p.F().BottomObjCount, bottom - 1);
    }
  }
}

TEST_F(Catch, ObjectsDriftAndTheBottomOneKeepsItsLastFrame) {
  TObjcts* drifting = g.PlaceObject(3, 100, 400, 3);
  TObjcts* bottom = TObjcts::Create(f, 0, 0, 5, 0);
  EXPECT_EQ(bottom->Y, 490);
  EXPECT_EQ(bottom->Speed, 2);
  const int x = drifting->X;
  g.Frames(1);
  EXPECT_EQ(drifting->X, x + 8);
  g.Frames(3 * (bottom->FrameCount + 2));
  EXPECT_EQ(bottom->Frame, bottom->FrameCount - 1);
  // Four on the bottom: random creation makes no fifth.
  f.BottomObjCount = 4;
  for (int i = 0; i < 50; ++i) {
    TObjcts* o = TObjcts::Create(f, 0, 0, 0, 0);
    EXPECT_NE(o->Kind, 5);
    o->Kill();
  }
}

TEST_F(Catch, AnnouncedSpritesWithoutSpeedAreDropped) {
  // A client (no session, so not the host) recreating what a message announced.
  f.SinglePlayer = 0;
  const int sprites = f.Engine().SpriteCount();
  EXPECT_EQ(TFish::Create(f, 0, 300, 3, 5), nullptr);
  EXPECT_EQ(TObjcts::Create(f, 0, 300, 2, 5), nullptr);
  EXPECT_EQ(TObjcts::Create(f, 4, 300, 9, 5), nullptr);  // no such kind
  EXPECT_EQ(f.Engine().SpriteCount(), sprites);
  TObjcts* bottom = TObjcts::Create(f, 0, 400, 5, 7);  // the bottom object needs no speed
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(bottom->X, 400);
  TFish* fish = TFish::Create(f, -3, 300, 8, 4);
  ASSERT_NE(fish, nullptr);
  EXPECT_EQ(fish->X, 805);
  EXPECT_TRUE(fish->FromRight);
  EXPECT_EQ(fish->Y, 500);  // kind 8 keeps to the bottom
  EXPECT_EQ(fish->NetId, 4);
  f.SinglePlayer = 1;
}

}  // namespace
