// The wave, the bubbles and the weeds around the fishing.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "game_helpers.h"

namespace {

TEST(Scenery, GameBackgroundHasItsWeedsAndLayers) {
  kvtest::Playing g;
  g.StartAndPlay();
  TForm1& f = g.F();
  ASSERT_NE(f.Background, nullptr);
  EXPECT_GE(f.BackgroundNumber, 1);
  EXPECT_LE(f.BackgroundNumber, 3);
  EXPECT_EQ(f.Background->Z(), -10);
  for (TVodorosl* w : {f.Background->Weed1, f.Background->Weed2, f.Background->Weed3}) {
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Z(), -5);
    EXPECT_GE(w->FrameStep, 10);
    EXPECT_LE(w->FrameStep, 14);
  }
  EXPECT_EQ(f.WaveSprite->Z(), 0);
  EXPECT_EQ(g.Hook().Z(), -4);
  EXPECT_EQ(g.P().Line->Z(), -4);
  EXPECT_EQ(g.P().Z(), -1);
  EXPECT_EQ(g.P().Rod->Z(), 0);
  EXPECT_EQ(g.P().Float->Z(), 1);
  // With equal depth the line, created before the hook, is drawn over it.
  const auto& order = f.Engine().DrawOrder();
  const auto at = [&order](const TSprite* s) {
    return std::find(order.begin(), order.end(), s) - order.begin();
  };
  EXPECT_LT(at(g.P().Hook), at(g.P().Line));
}

// The wave moves one pixel per frame: 99 frames take it from -1 to -100. There it turns and takes
// another 99 frames back to -1, so neither turn costs a frame.
TEST(Scenery, WaveSlidesBackAndForth) {
  kvtest::Playing g;
  g.StartAndPlay();
  TVolna& wave = *g.F().WaveSprite;
  wave.X = -1;
  wave.Dir = -1;
  g.Frames(99);
  EXPECT_EQ(wave.X, -100);
  g.Frames(99);
  EXPECT_EQ(wave.X, -1);
}

// The bubble rises 3 per frame, so 500 - 91 × 3 = 227. One more frame reaches 224, the surface,
// where it is removed. X steps one pixel per frame and turns Swing pixels either side of CenterX,
// which gives the turning points 103 and 97.
TEST(Scenery, BubbleZigzagsUpAndVanishesAtTheSurface) {
  kvtest::Playing g;
  g.StartAndPlay();
  TPuzir* b = g.F().Engine().Spawn<TPuzir>(g.F());
  b->X = 100;
  b->CenterX = 100;
  b->Swing = 3;
  b->Dir = 1;
  b->Y = 500;
  b->Rise = 3;
  std::vector<int> xs;
  for (int i = 0; i < 91; ++i) {
    g.Frames(1);
    ASSERT_TRUE(g.Alive(b)) << "frame " << i + 1;
    xs.push_back(b->X);
  }
  EXPECT_EQ(b->Y, 227);
  const std::vector<int> start = {101, 102, 103, 102, 101, 100, 99, 98, 97, 98, 99};
  EXPECT_EQ(std::vector<int>(xs.begin(), xs.begin() + 11), start);
  EXPECT_EQ(*std::min_element(xs.begin(), xs.end()), 97);
  EXPECT_EQ(*std::max_element(xs.begin(), xs.end()), 103);
  g.Frames(1);  // reaches 224
  EXPECT_FALSE(g.Alive(b));
}

// Enabling Timer2 and setting Paused by hand reproduces the pause state. A FrameStep of 1 would
// make any unfrozen frame change the weed's Frame. After that, moving to the exit question removes
// the bubble on the very next frame.
TEST(Scenery, PauseFreezesWeedsAndBubblesAndLeavingTheGameClearsBubbles) {
  kvtest::Playing g;
  g.StartAndPlay();
  TPuzir* b = g.F().Engine().Spawn<TPuzir>(g.F());
  TVodorosl* weed = g.F().Background->Weed1;
  weed->FrameStep = 1;  // sways every frame unless frozen
  g.F().Timer2.SetEnabled(true);
  g.F().Paused = 1;
  const int y = b->Y, frame = weed->Frame;
  g.Frames(20);
  EXPECT_EQ(b->Y, y);
  EXPECT_EQ(weed->Frame, frame);
  g.F().Screen = "ExitGame?";
  g.Frames(1);
  EXPECT_FALSE(g.Alive(b));
}

}  // namespace
