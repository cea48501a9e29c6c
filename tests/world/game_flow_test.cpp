// A whole single-player game driven as a player would: keys, pointer and the clock.
#include <gtest/gtest.h>

#include "game_helpers.h"
#include "ui/menu_widgets.h"

namespace {

using kvtest::kPauseFrames;

TEST(GameFlow, StartFromTheMainMenuSetsUpLevelOne) {
  kvtest::Playing g;
  TForm1& f = g.F();
  ASSERT_EQ(f.Screen, "Menu");
  f.MenuSel = 1;
  g.host.Press(vk::kReturn);
  ASSERT_EQ(f.Screen, "Game");
  EXPECT_EQ(f.LevelNumber, 1);
  EXPECT_EQ(f.TargetCount, 1);
  EXPECT_EQ(f.CatchTargets[1].Kind, 1);
  EXPECT_EQ(f.CatchTargets[1].Count, 1);
  EXPECT_EQ(f.TimeLimit, 11);
  EXPECT_EQ(f.TimeLeft, 1100);
  EXPECT_TRUE(f.ToDoIcons[1]->Shown);
  EXPECT_FALSE(f.ToDoIcons[2]->Shown);
  EXPECT_EQ(g.Score(), 0);
  EXPECT_EQ(g.P().Score, 31658);  // held masked
  EXPECT_TRUE(g.P().Visible);
  EXPECT_LT(g.host.CursorCount(), 0);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(f.MenuButtons[i], nullptr);
  // The opening pause: the world stands still and nothing counts down.
  EXPECT_TRUE(f.Timer2.Enabled());
  EXPECT_FALSE(f.Timer1.Enabled());
  g.Frames(kPauseFrames - 2);
  EXPECT_EQ(f.TimeLeft, 1100);
  EXPECT_EQ(g.Count<TFish>(), 0);
  g.Frames(2);
  EXPECT_FALSE(f.Timer2.Enabled());
  EXPECT_TRUE(f.Timer1.Enabled());
  g.Frames(10);
  EXPECT_LT(f.TimeLeft, 1100);
}

TEST(GameFlow, WonLevelPaysItsTimeAndStartsTheNext) {
  kvtest::Playing g;
  g.StartAndPlay();
  TForm1& f = g.F();
  g.CatchALoneFish();
  ASSERT_TRUE(f.Timer4.Enabled());
  f.TimeLeft = 1550;
  const int score = g.Score();
  g.host.Advance(15 * 128);
  EXPECT_EQ(g.Score(), score + 75);
  EXPECT_EQ(f.TimeLeft, 50);
  EXPECT_EQ(f.LevelNumber, 1);
  g.host.Advance(128);
  EXPECT_FALSE(f.Timer4.Enabled());
  EXPECT_EQ(f.LevelNumber, 2);
  EXPECT_EQ(f.TimeLeft, 1300);  // the 50 steps left over are dropped
  EXPECT_EQ(f.TargetCount, 2);
  EXPECT_EQ(g.PlayCount("Level"), 1);
  EXPECT_TRUE(f.Timer2.Enabled());
  g.Frames(kPauseFrames);
  EXPECT_TRUE(f.Timer1.Enabled());
  EXPECT_EQ(f.Screen, "Game");
}

TEST(GameFlow, TimeOutShowsGameOverThenTheMenu) {
  kvtest::Playing g;
  g.StartAndPlay();
  TForm1& f = g.F();
  f.TimeLeft = 3;
  g.Frames(3);
  ASSERT_EQ(f.Screen, "GameOver");
  EXPECT_EQ(g.PlayCount("Over"), 1);
  EXPECT_TRUE(f.EndConfirmed);
  EXPECT_NE(f.AskSprite, nullptr);
  EXPECT_TRUE(f.Timer3.Enabled());
  g.host.Advance(2000);
  EXPECT_EQ(f.Screen, "GameOver2");
  g.host.Advance(2000);
  EXPECT_EQ(f.Screen, "Menu");
  EXPECT_FALSE(f.Timer3.Enabled());
  EXPECT_FALSE(f.Timer2.Enabled());
  g.Frames(2);
  EXPECT_EQ(f.PlayerSprites[0], nullptr);
  EXPECT_EQ(g.Count<TFish>() + g.Count<TObjcts>() + g.Count<TPlayer>() + g.Count<TVolna>(), 0);
  EXPECT_EQ(f.Background->Weed1, nullptr);  // the menu background
}

TEST(GameFlow, ScoreEntersTheTableOnlyWhenItBeatsRowTen) {
  struct Case {
    std::int64_t score;  // relative to row 10, or an absolute negative score
    bool relative;
    const char* screen;
  };
  const Case cases[] = {
      {1, true, "EnterName"},
      {0, true, "Menu"},     // equal does not ask for a name
      {-50, false, "Menu"},  // below zero never qualifies
  };
  for (const Case& c : cases) {
    kvtest::Playing g;
    g.StartAndPlay();
    TForm1& f = g.F();
    const std::int64_t row10 = UnmaskScore(f.HighScores[9].score_masked);
    g.P().SetPlainScore(static_cast<std::int32_t>(c.relative ? row10 + c.score : c.score));
    f.TimeLeft = 1;
    g.Frames(2);
    g.host.Advance(4000);
    EXPECT_EQ(f.Screen, c.screen) << c.score;
    if (f.Screen == "EnterName") {
      EXPECT_TRUE(f.CheckBox->Visible);
      EXPECT_TRUE(f.Timer2.Enabled());
      EXPECT_FALSE(f.Timer1.Enabled());
      EXPECT_TRUE(f.Paused);
      EXPECT_FALSE(f.Submitting);
      EXPECT_NE(f.AskSprite, nullptr);
    }
  }
}

TEST(GameFlow, PausePauses) {
  kvtest::Playing g;
  g.StartAndPlay();
  TForm1& f = g.F();
  g.host.Press('P');
  EXPECT_TRUE(f.Paused);
  EXPECT_TRUE(f.Timer2.Enabled());
  EXPECT_FALSE(f.Timer1.Enabled());
  const int left = f.TimeLeft;
  const int wave = f.WaveSprite->X;
  g.Frames(300);  // Timer2 ticks, but a paused game stays paused
  EXPECT_EQ(f.TimeLeft, left);
  EXPECT_EQ(f.WaveSprite->X, wave);
  g.host.Press('P');
  EXPECT_FALSE(f.Paused);
  EXPECT_FALSE(f.Timer2.Enabled());
  EXPECT_TRUE(f.Timer1.Enabled());
  // Escape on a paused game resumes the countdown too.
  g.host.Press('P');
  g.host.Press(vk::kEscape);
  EXPECT_FALSE(f.Paused);
  EXPECT_TRUE(f.Timer1.Enabled());
  EXPECT_EQ(f.Screen, "Game");
}

TEST(GameFlow, MinimisingAndLosingTheFocusPause) {
  kvtest::Playing g;
  g.StartAndPlay();
  TForm1& f = g.F();
  g.host.Deactivate();
  EXPECT_TRUE(f.Paused);
  EXPECT_FALSE(f.Timer1.Enabled());
  g.host.Activate();
  g.host.Press('P');
  EXPECT_TRUE(f.Timer1.Enabled());
  f.OnMinimize();
  EXPECT_TRUE(f.Paused);
  EXPECT_TRUE(f.Timer2.Enabled());
}

TEST(GameFlow, LeavingAskedAndAnswered) {
  kvtest::Playing g;
  g.StartAndPlay();
  TForm1& f = g.F();
  auto ask = [&] {
    g.host.Press(vk::kEscape);
    ASSERT_EQ(f.Screen, "ExitGame?");
    EXPECT_EQ(f.MenuSel, 1);
    EXPECT_FALSE(f.Timer1.Enabled());
    EXPECT_GE(g.host.CursorCount(), 0);
  };
  // "Нет" resumes.
  ask();
  f.MenuSel = 2;
  g.host.Press(vk::kReturn);
  EXPECT_EQ(f.Screen, "Game");
  EXPECT_TRUE(f.Timer1.Enabled());
  EXPECT_FALSE(f.Timer2.Enabled());
  // Escape on the question resumes as well, countdown included.
  ask();
  g.host.Press(vk::kEscape);
  EXPECT_EQ(f.Screen, "Game");
  EXPECT_TRUE(f.Timer1.Enabled());
  EXPECT_FALSE(f.Paused);
  g.Frames(5);
  // "Да" ends the game; with no score worth a row it goes straight back to the menu.
  ask();
  f.MenuSel = 1;
  g.host.Press(vk::kReturn);
  EXPECT_EQ(f.Screen, "Menu");
  g.Frames(2);
  EXPECT_EQ(g.Count<TPlayer>(), 0);
}

TEST(GameFlow, PlayableWithThePointer) {
  kvtest::Playing g;
  g.StartAndPlay();
  g.CalmWater();
  TForm1& f = g.F();
  g.host.MouseMove(400, 300);
  g.Frames(1);
  const int x = g.P().X;
  g.host.MouseMove(380, 300);
  g.Frames(1);
  EXPECT_EQ(g.P().X, x - 6);
  g.host.MouseMove(420, 300);
  g.Frames(1);
  EXPECT_EQ(g.P().X, x);
  g.host.MouseMove(420, 400);
  g.Frames(1);  // straight down: the boat stays
  EXPECT_EQ(g.P().X, x);
  f.OnMouseDown(1, 0, 420, 400);
  g.Frames(10);
  EXPECT_EQ(g.Hook().Y, 285);
  f.OnMouseUp(1, 0, 420, 400);
  g.Frames(1);
  EXPECT_EQ(g.Hook().Y, 279);
  EXPECT_TRUE(g.Hook().Pulling);
}

}  // namespace

namespace {

// A match's level ends on this machine, without a session (so nothing is sent).
TEST(MatchLevels, BonusesPenaltiesAndTheMatchEnd) {
  kvtest::Playing g;
  g.StartAndPlay();
  TForm1& f = g.F();
  f.SinglePlayer = 0;
  f.LevelsLeft = 3;
  f.NextLevel(5);  // this player met the targets of level 1
  EXPECT_EQ(f.LevelNumber, 2);
  EXPECT_EQ(g.Score(), 50);
  EXPECT_EQ(g.P().Wins, 1);
  EXPECT_EQ(f.LevelsLeft, 2);
  EXPECT_TRUE(f.LevelIntro);
  f.NextLevel(1);  // level 2 ran out with 1×2 and 2×1 open
  EXPECT_EQ(g.P().Penalty, 30);
  EXPECT_EQ(f.LevelsLeft, 1);
  EXPECT_EQ(f.LevelNumber, 3);
  f.CatchTargets[1].Count = 4;  // one of level 3's five landed
  f.NextLevel(1);               // the last level runs out: the match is over
  EXPECT_TRUE(f.EndConfirmed);
  EXPECT_FALSE(f.LevelIntro);
  EXPECT_EQ(g.Score(), 50 + 3 * 50);
  EXPECT_EQ(g.P().Wins, 2);
  EXPECT_EQ(g.P().Penalty, 30 + 40);  // the open fish are charged once
  EXPECT_EQ(f.Screen, "Game");        // the final standings
  EXPECT_TRUE(f.Timer2.Enabled());
  EXPECT_FALSE(f.Timer5.Enabled());
  g.host.Advance(4000);  // the standings stay until they are acknowledged
  EXPECT_EQ(f.Screen, "Game");
  EXPECT_TRUE(f.Timer2.Enabled());
}

}  // namespace
