// The four effects as a whole game plays them: which controls and events start them, which stop
// them, and that the sound setting silences them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/world/game_helpers.h"
#include "ui/menu_widgets.h"

namespace {

using kvtest::kPauseFrames;

// Speeds of 21 and more make no step per frame: a placed fish stays where the test put it.
constexpr int kStill = 100;

class Effects : public ::testing::Test {
 protected:
  std::vector<std::string> CallsSince(std::size_t mark) const {
    return {g.audio.calls.begin() + static_cast<std::ptrdiff_t>(mark), g.audio.calls.end()};
  }
  // Every buffer an effect owns: its main buffer and its play buffers.
  std::vector<int> BuffersOf(const char* wave) {
    const TWaveCollectionItem& item = f.DXWaveList1->Find(wave);
    std::vector<int> all{item.Buffer};
    all.insert(all.end(), item.PlayBuffers.begin(), item.PlayBuffers.end());
    return all;
  }
  // Catches one fish of kind 1 with a hook lowered `steps` steps; it wins a level that asks
  // for exactly that fish.
  void CatchOneFish(int steps = 10) {
    g.Lower(steps);
    TFish* fish = g.PlaceFish(1, g.Hook().X - 10, g.Hook().Y - 5, kStill);
    for (int i = 0; i < 60 && g.Alive(fish); ++i) g.Frames(1);
    ASSERT_FALSE(g.Alive(fish));
  }
  // Leaves the level `n` fish of kind 1 short of being won.
  void FishToGo(int n) {
    f.TargetCount = 1;
    f.CatchTargets[1].Kind = 1;
    f.CatchTargets[1].Count = static_cast<std::uint16_t>(n);
    f.TargetsDone = 0;
  }
  static std::ptrdiff_t Position(const std::vector<std::string>& calls, const std::string& c) {
    const auto it = std::find(calls.begin(), calls.end(), c);
    return it == calls.end() ? -1 : it - calls.begin();
  }

  kvtest::Playing g;
  TForm1& f = g.F();
};

TEST_F(Effects, PoimalRestartsOnQuickActivationsWhileUpOverlaps) {
  // Two quick moves of the selection and a click on "Start": one buffer, each play cutting the
  // one before it.
  g.host.Press(vk::kDown);
  g.host.Press(vk::kDown);
  const TMenuB* start = f.MenuButtons[1];
  ASSERT_NE(start, nullptr);
  g.host.Click(start->X + start->Width / 2, 228 + start->Height / 2);
  ASSERT_EQ(f.Screen, "Game");
  const auto& poimal = f.DXWaveList1->Find("Poimal").PlayBuffers;
  ASSERT_EQ(poimal.size(), 1u);
  const std::string play = "Play " + std::to_string(poimal[0]);
  const std::string stop = "Stop " + std::to_string(poimal[0]);
  EXPECT_EQ(g.PlayCount("Poimal"), 4);  // two keys, the pointer entering "Start", the click
  for (std::size_t i = 1; i < g.audio.calls.size(); ++i) {
    if (g.audio.calls[i] == play) {
      EXPECT_EQ(g.audio.calls[i - 1], stop);
    }
  }

  // In play "Up" and the catch's "Poimal" sound together; a second "Up" joins the first.
  g.Frames(kPauseFrames);
  g.CalmWater();
  g.StopCountdown();
  g.Lower(20);
  g.Frames(1);
  ASSERT_TRUE(g.Heard("Up"));
  f.CatchPopupActive = true;
  f.CatchPopupY = 300;
  f.CatchPopupSound = true;
  g.Frames(1);
  EXPECT_EQ(g.PlayCount("Poimal"), 5);
  EXPECT_TRUE(g.Heard("Up"));
  f.PlayWave("Up");
  const auto& up = f.DXWaveList1->Find("Up").PlayBuffers;
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(g.audio.Playing().count(up[0]) + g.audio.Playing().count(up[1]), 2u);
  // Letting the hook down again silences both.
  g.HoldDown(true);
  g.Frames(1);
  EXPECT_FALSE(g.Heard("Up"));
}

TEST_F(Effects, SoundOffSilencesEveryEffectButNotTheMusic) {
  f.BuildOptionsScreen();
  g.host.Click(410, 333);  // sound "Off"
  ASSERT_EQ(f.SoundOn, 0);
  const std::size_t mark = g.audio.calls.size();

  // A whole game: menu keys, a catch that wins level 1, a reel-in on level 2, a time-out.
  g.host.Click(100, 475);  // back
  for (int i = 0; i < 8 && f.MenuSel != 1; ++i) g.host.Press(vk::kDown);
  g.host.Press(vk::kReturn);
  ASSERT_EQ(f.Screen, "Game");
  g.Frames(kPauseFrames);
  g.CalmWater();
  CatchOneFish();
  g.Frames(5);  // the catch text
  f.TimeLeft = 50;
  g.host.Advance(128);
  ASSERT_EQ(f.LevelNumber, 2);
  g.Frames(kPauseFrames);
  g.CalmWater();
  g.Lower(20);
  g.Frames(3);
  ASSERT_TRUE(g.Hook().Pulling);
  f.TimeLeft = 0;
  g.Frames(1);
  ASSERT_EQ(f.Screen, "GameOver");
  g.host.Advance(4000);
  ASSERT_EQ(f.Screen, "Menu");

  std::vector<std::string> music;
  for (const std::string& c : CallsSince(mark)) {
    EXPECT_NE(c.rfind("Play ", 0), 0u) << c;
    if (c.rfind("LoadSong", 0) == 0 || c.rfind("PlaySong", 0) == 0 || c.rfind("StopSong", 0) == 0) {
      music.push_back(c);
    }
  }
  const std::string dir = g.folder.Dir();
  EXPECT_EQ(music, (std::vector<std::string>{"LoadSong " + dir + "Sound/2.xm -> 2", "PlaySong 2",
                                             "LoadSong " + dir + "Sound/1.xm -> 3", "PlaySong 3"}));
}

TEST_F(Effects, UpOnlyForAHookBelowTheSurface) {
  g.StartAndPlay();
  g.CalmWater();
  g.StopCountdown();
  g.Frames(30);  // the hook rests at the surface: nothing to reel in
  EXPECT_EQ(g.PlayCount("Up"), 0);
  // Two reel-ins, the second cut short by lowering again: one start each, and each ends in a
  // stop of every "Up" buffer.
  for (int reel = 1; reel <= 2; ++reel) {
    g.Lower(8);
    const std::size_t mark = g.audio.calls.size();
    g.Frames(reel == 1 ? 20 : 3);
    if (reel == 2) g.Lower(1);
    EXPECT_EQ(g.PlayCount("Up"), reel);
    EXPECT_FALSE(g.Heard("Up"));
    const auto calls = CallsSince(mark);
    for (int b : BuffersOf("Up")) {
      EXPECT_GE(Position(calls, "Stop " + std::to_string(b)), 0) << "reel " << reel;
    }
  }
}

TEST_F(Effects, LevelSoundsFromTheSecondLevelAfterEveryEffectIsStopped) {
  g.StartAndPlay();
  EXPECT_EQ(g.PlayCount("Level"), 0);
  for (int level = 2; level <= 4; ++level) {
    g.CalmWater();
    FishToGo(2);
    CatchOneFish();
    ASSERT_TRUE(g.Heard("Poimal"));  // the first catch's text still sounds when the level ends
    CatchOneFish();
    ASSERT_TRUE(f.Timer4.Enabled());
    f.TimeLeft = 50;
    const std::size_t mark = g.audio.calls.size();
    g.host.Advance(128);
    ASSERT_EQ(f.LevelNumber, level);
    EXPECT_EQ(g.PlayCount("Level"), level - 1);
    EXPECT_FALSE(g.Heard("Poimal"));
    EXPECT_TRUE(g.Heard("Level"));

    const auto calls = CallsSince(mark);
    std::ptrdiff_t level_play = -1;
    for (int b : f.DXWaveList1->Find("Level").PlayBuffers) {
      level_play = std::max(level_play, Position(calls, "Play " + std::to_string(b)));
    }
    ASSERT_GE(level_play, 0);
    for (const char* wave : {"Up", "Poimal", "Level", "Over"}) {
      for (int b : BuffersOf(wave)) {
        const std::ptrdiff_t stop = Position(calls, "Stop " + std::to_string(b));
        EXPECT_GE(stop, 0) << wave << " level " << level;
        EXPECT_LT(stop, level_play) << wave << " level " << level;
      }
    }
    g.Frames(kPauseFrames);
  }
}

TEST_F(Effects, OverFollowsATimeOutOnceEveryEffectIsStopped) {
  g.StartAndPlay();
  g.CalmWater();
  g.Lower(20);
  g.Frames(1);
  ASSERT_TRUE(g.Heard("Up"));
  const std::size_t mark = g.audio.calls.size();
  f.TimeLeft = 0;
  g.Frames(1);
  ASSERT_EQ(f.Screen, "GameOver");
  EXPECT_FALSE(g.Heard("Up"));
  EXPECT_TRUE(g.Heard("Over"));
  const auto calls = CallsSince(mark);
  const auto& over = f.DXWaveList1->Find("Over").PlayBuffers;
  ASSERT_EQ(over.size(), 1u);
  const std::ptrdiff_t over_play = Position(calls, "Play " + std::to_string(over[0]));
  for (int b : BuffersOf("Up")) {
    const std::ptrdiff_t stop = Position(calls, "Stop " + std::to_string(b));
    EXPECT_GE(stop, 0);
    EXPECT_LT(stop, over_play);
  }
  // The end of the game silences what is left.
  g.host.Advance(4000);
  ASSERT_EQ(f.Screen, "Menu");
  EXPECT_TRUE(g.audio.Playing().empty());
}

TEST_F(Effects, FocusLossSilencesEveryEffect) {
  g.StartAndPlay();
  g.CalmWater();
  g.Lower(20);
  g.Frames(1);
  f.PlayWave("Level");
  ASSERT_EQ(g.audio.Playing().size(), 2u);
  g.host.Deactivate();
  EXPECT_TRUE(g.audio.Playing().empty());
  g.host.Activate();
  g.Frames(5);  // the game stays paused, so nothing starts again
  EXPECT_TRUE(g.audio.Playing().empty());
}

}  // namespace
