// The texts the frame loop draws over the menu screens, read back from the frame itself.
#include <gtest/gtest.h>

#include "support/game_fixture.h"

namespace {

// Pixels of exactly this colour inside [x0, x1) x [y0, y1) of the last frame.
int CountColour(kvtest::Game& g, int r, int gr, int b, int x0, int y0, int x1, int y1) {
  const platform::Image img = g.host.Surface().ReadPixels();
  const std::uint32_t want = (static_cast<std::uint32_t>(r) << 16) | (gr << 8) | b;
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) n += (img.At(x, y) & 0xFFFFFF) == want ? 1 : 0;
  }
  return n;
}

// Draws one frame with the frame counter at `frame`.
void FrameAt(kvtest::Game& g, int frame) {
  TForm1& f = *g.form;
  f.FrameCounter = static_cast<std::uint8_t>(frame - 1);
  for (int i = 0; i < 4 && f.FrameCounter != frame; ++i) g.Frames(1);
  ASSERT_EQ(f.FrameCounter, frame);
}

TEST(SceneTexts, OptionsTextBoxBlinksOnlyWhileEdited) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.BuildOptionsScreen();
  f.AddText = "ABC";
  auto blue = [&] { return CountColour(g, 40, 125, 255, 300, 357, 600, 410); };
  FrameAt(g, 5);
  const int steady_a = blue();
  FrameAt(g, 20);
  EXPECT_EQ(blue(), steady_a);
  EXPECT_GT(steady_a, 0);

  f.AddTextEditing = true;
  FrameAt(g, 5);  // phase A: with the cursor
  const int with_cursor = blue();
  FrameAt(g, 20);  // phase B: bare
  EXPECT_GT(with_cursor, blue());
  EXPECT_EQ(blue(), steady_a);
}

TEST(SceneTexts, ServerAddressBlinksTheOtherWay) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.Screen = "EnterIP";
  f.OpenQuestion();
  f.ServerIP = "10.0.0.1";
  auto yellow = [&] { return CountColour(g, 255, 210, 0, 250, 318, 520, 362); };
  FrameAt(g, 5);  // phase A: bare
  const int bare = yellow();
  FrameAt(g, 20);  // phase B: with the cursor
  EXPECT_GT(yellow(), bare);
  EXPECT_GT(bare, 0);
}

TEST(SceneTexts, QuestionLightsTheSelectedAnswer) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.Screen = "Exit?";
  f.OpenQuestion();
  auto yes = [&] { return CountColour(g, 255, 210, 0, 315, 243, 385, 285); };
  auto no = [&] { return CountColour(g, 255, 210, 0, 415, 243, 490, 285); };
  f.MenuSel = 1;
  g.Frames(1);
  EXPECT_GT(yes(), 0);
  EXPECT_EQ(no(), 0);
  f.MenuSel = 2;
  g.Frames(1);
  EXPECT_EQ(yes(), 0);
  EXPECT_GT(no(), 0);
}

TEST(SceneTexts, HighScoresFirstRowRedTheRestBlue) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.BuildHiScoresScreen();
  g.Frames(1);
  EXPECT_GT(CountColour(g, 255, 0, 0, 82, 220, 560, 243), 0);
  EXPECT_EQ(CountColour(g, 40, 100, 230, 82, 220, 560, 243), 0);
  EXPECT_GT(CountColour(g, 40, 100, 230, 82, 243, 560, 266), 0);
  EXPECT_GT(CountColour(g, 40, 100, 230, 82, 427, 560, 450), 0);
}

}  // namespace
