#include "engine/music.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/audio/recording_audio_device.h"

namespace {

class MusicTest : public ::testing::Test {
 protected:
  void SetUp() override { device.Open(); }
  platform::RecordingAudioDevice device;
  MusicLibrary music{device};
};

// The game's own sequence: menu music, a game starts, focus lost and regained, game ends.
TEST_F(MusicTest, NewestModuleIsHeardAndOlderOnesAreReleased) {
  int SongHandle = music.SongLoadFromFile("Sound/1.xm");
  ASSERT_NE(SongHandle, 0);
  music.SongPlay(SongHandle);
  const int menu = SongHandle;
  EXPECT_EQ(device.HeardSong(), menu);

  SongHandle = music.SongLoadFromFile("Sound/2.xm");
  music.SongPlay(SongHandle);
  EXPECT_EQ(device.HeardSong(), SongHandle);
  EXPECT_EQ(device.LiveSongs(), std::set<int>{SongHandle});
  EXPECT_EQ(music.Loaded(), std::vector<int>{SongHandle});

  const auto loads_before = std::count_if(device.calls.begin(), device.calls.end(),
                                          [](auto& c) { return c.rfind("LoadSong", 0) == 0; });
  music.SongStop(SongHandle);
  EXPECT_EQ(device.HeardSong(), 0);
  music.SongPlay(SongHandle);  // regaining the focus resumes without a reload
  EXPECT_EQ(device.HeardSong(), SongHandle);
  EXPECT_EQ(std::count_if(device.calls.begin(), device.calls.end(),
                          [](auto& c) { return c.rfind("LoadSong", 0) == 0; }),
            loads_before);

  SongHandle = music.SongLoadFromFile("Sound/1.xm");
  EXPECT_NE(SongHandle, menu);  // handles are never reused
  EXPECT_EQ(device.LiveSongs(), std::set<int>{SongHandle});
}

TEST_F(MusicTest, FailedLoadGivesZeroAndLeavesSilence) {
  const int playing = music.SongLoadFromFile("Sound/1.xm");
  music.SongPlay(playing);
  device.bad_songs.insert("Sound/2.xm");
  const int SongHandle = music.SongLoadFromFile("Sound/2.xm");
  EXPECT_EQ(SongHandle, 0);
  // The game now holds no handle and switches music off, so nothing may go on playing.
  EXPECT_EQ(device.HeardSong(), 0);
  EXPECT_TRUE(device.LiveSongs().empty());
  music.SongPlay(SongHandle);
  music.SongStop(SongHandle);
  EXPECT_EQ(device.calls.back(), "FreeSong " + std::to_string(playing));
}

TEST_F(MusicTest, WindowsSeparatorsAreAccepted) {
  music.SongLoadFromFile("/opt/game\\Sound\\1.xm");
  EXPECT_EQ(device.calls.back(), "LoadSong /opt/game/Sound/1.xm -> 1");
}

}  // namespace
