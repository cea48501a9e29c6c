// The menu and game music as a whole game drives it: which module plays when, the music switch
// of the Options screen, the window's focus, and a module that cannot be loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/world/game_helpers.h"
#include "ui/config_file.h"
#include "ui/settings_record.h"

namespace {

using kvtest::kPauseFrames;

int Count(const std::vector<std::string>& calls, const std::string& prefix) {
  return static_cast<int>(std::count_if(
      calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// Ends a running single-player game the way a player does: Escape (after unpausing) and "Да".
void LeaveGame(kvtest::Game& g) {
  TForm1& f = *g.form;
  g.Frames(kPauseFrames);
  if (f.Paused == 1) g.host.Press(vk::kEscape);
  g.host.Press(vk::kEscape);
  ASSERT_EQ(f.Screen, "ExitGame?");
  g.host.Press(vk::kReturn);
  ASSERT_EQ(f.Screen, "Menu");
}

void PlayAndLeaveAGame(kvtest::Game& g) {
  g.form->StartGame();
  ASSERT_EQ(g.form->Screen, "Game");
  LeaveGame(g);
}

TEST(Music, MenuAndGameModulesFollowTheGameAndTheFocus) {
  kvtest::Playing g;
  TForm1& f = g.F();
  const std::string dir = g.folder.Dir();
  EXPECT_EQ(g.audio.calls.back(), "PlaySong 1");
  EXPECT_EQ(g.audio.calls.end()[-2], "LoadSong " + dir + "Sound/1.xm -> 1");

  g.StartAndPlay();
  const int game_song = f.SongHandle;
  EXPECT_EQ(Count(g.audio.calls, "LoadSong " + dir + "Sound/2.xm"), 1);
  EXPECT_EQ(g.audio.HeardSong(), game_song);

  // Losing and regaining the focus resumes the game module from its handle, unloaded.
  const std::size_t mark = g.audio.calls.size();
  g.host.Deactivate();
  EXPECT_EQ(g.audio.HeardSong(), 0);
  g.host.Activate();
  EXPECT_EQ(g.audio.HeardSong(), game_song);
  std::vector<std::string> focus;
  for (std::size_t i = mark; i < g.audio.calls.size(); ++i) {
    if (g.audio.calls[i].find("Song") != std::string::npos) focus.push_back(g.audio.calls[i]);
  }
  EXPECT_EQ(focus, (std::vector<std::string>{"StopSong " + std::to_string(game_song),
                                             "PlaySong " + std::to_string(game_song)}));

  LeaveGame(g);
  const int menu_song = f.SongHandle;
  EXPECT_NE(menu_song, game_song);
  EXPECT_EQ(Count(g.audio.calls, "LoadSong " + dir + "Sound/1.xm"), 2);
  EXPECT_EQ(g.audio.HeardSong(), menu_song);

  // The Options switch stops the module and plays it again without loading; while it is off,
  // the focus coming back plays nothing.
  const int loads = Count(g.audio.calls, "LoadSong");
  f.BuildOptionsScreen();
  g.host.Click(410, 285);  // music "Off"
  EXPECT_EQ(f.MusicOn, 0);
  EXPECT_EQ(g.audio.HeardSong(), 0);
  g.host.Deactivate();
  g.host.Activate();
  EXPECT_EQ(g.audio.HeardSong(), 0);
  g.host.Click(320, 285);  // music "On"
  EXPECT_EQ(f.MusicOn, 1);
  EXPECT_EQ(g.audio.HeardSong(), menu_song);
  EXPECT_EQ(Count(g.audio.calls, "LoadSong"), loads);
  EXPECT_TRUE(g.host.Messages().empty());

  // With music off a game neither loads nor plays a module.
  g.host.Click(410, 285);
  g.host.Click(100, 475);  // back
  const std::size_t before_game = g.audio.calls.size();
  PlayAndLeaveAGame(g);
  const std::vector<std::string> game(
      g.audio.calls.begin() + static_cast<std::ptrdiff_t>(before_game), g.audio.calls.end());
  EXPECT_EQ(Count(game, "LoadSong") + Count(game, "PlaySong"), 0);
}

TEST(Music, MissingModuleIsReportedOnceAndTurnsTheMusicOff) {
  enum class When { kStartUp, kGameStart, kGameEnd, kFocusBack, kOptionsOn };
  struct Case {
    When when;
    const char* module;
    bool music_on_at_start;
    const char* message;
  };
  const Case cases[] = {
      {When::kStartUp, "Sound/1.xm", true, "Can't load music."},
      {When::kGameStart, "Sound/2.xm", true, "Can't load music."},
      {When::kGameEnd, "Sound/1.xm", true, "Can't load music."},
      {When::kFocusBack, "Sound/1.xm", false, "Не могу загрузить музыку"},
      {When::kOptionsOn, "Sound/1.xm", false, "Не могу загрузить музыку"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module + std::string(" ") + c.message + " case " +
                 std::to_string(static_cast<int>(c.when)));
    kvtest::Game g(1, /*create=*/false);
    SettingsRecord settings = DefaultSettings();
    settings.MusicOn = c.music_on_at_start ? 1 : 0;
    WriteConfigFile(g.folder.Dir() + "Config.cfg", EncodeSettings(settings));
    const std::string bad = g.folder.Dir() + c.module;
    if (c.when != When::kGameEnd) g.audio.bad_songs.insert(bad);
    g.form->FormCreate();
    TForm1& f = *g.form;

    switch (c.when) {
      case When::kStartUp:
        break;
      case When::kGameStart:
        f.StartGame();
        ASSERT_EQ(f.Screen, "Game");
        LeaveGame(g);
        break;
      case When::kGameEnd:
        f.StartGame();
        g.audio.bad_songs.insert(bad);
        LeaveGame(g);
        break;
      case When::kFocusBack:
        // Music switched on with no module held: the focus coming back loads the menu music.
        f.MusicOn = 1;
        g.host.Deactivate();
        g.host.Activate();
        break;
      case When::kOptionsOn:
        f.BuildOptionsScreen();
        g.host.Click(320, 285);  // music "On"
        g.host.Click(100, 475);  // back
        break;
    }
    EXPECT_EQ(g.host.Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(f.MusicOn, 0);
    EXPECT_EQ(f.SongHandle, 0);
    EXPECT_EQ(g.audio.HeardSong(), 0);
    EXPECT_TRUE(g.audio.LiveSongs().empty());  // nothing left loaded to be heard later

    // Music stays off: no further attempt, no further message.
    const int loads = Count(g.audio.calls, "LoadSong");
    g.host.Deactivate();
    g.host.Activate();
    PlayAndLeaveAGame(g);
    EXPECT_EQ(Count(g.audio.calls, "LoadSong"), loads);
    EXPECT_EQ(g.host.Messages().size(), 1u);
    EXPECT_EQ(g.audio.HeardSong(), 0);
  }
}

}  // namespace
