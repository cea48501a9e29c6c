// The game on the real desktop host, under SDL's dummy video driver: a request to close the
// window as the desktop reports it (the window's close, then the application's quit), and the
// signals by which the system ends the program.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/form.h"
#include "net/dxplay.h"
#include "platform/audio/recording_audio_device.h"
#include "platform/desktop_host.h"
#include "platform/http/scripted_http_client.h"
#include "support/free_port.h"
#include "support/game_folder.h"
#include "support/sprite_list.h"
#include "ui/config_file.h"
#include "ui/menu_controls.h"
#include "ui/menu_widgets.h"
#include "ui/settings_record.h"
#include "world/scenery.h"

namespace {

// A whole game on the desktop host, in a game folder of its own, windowed.
struct DesktopGame {
  DesktopGame() {
    SettingsRecord settings = DefaultSettings();
    settings.Windowed = 1;
    WriteConfigFile(folder.Dir() + "Config.cfg", EncodeSettings(settings));
    host = platform::DesktopHost::Create();
    FormOptions options;
    options.app_dir = folder.Dir();
    options.seed = 1;
    options.seed_given = true;
    options.audio = &audio;
    options.http = &http;
    form = std::make_unique<TForm1>(*host, options);
    form->FormCreate();
    host->PumpEvents();  // whatever the new window reported about itself
  }

  kvtest::GameFolder folder;
  platform::RecordingAudioDevice audio;
  platform::ScriptedHttpClient http;
  std::unique_ptr<platform::DesktopHost> host;
  std::unique_ptr<TForm1> form;  // goes before the host
};

void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

// One click on the close box, as SDL reports it by default: the window's close, then quit.
void RequestClose(DesktopGame& g) {
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  Push(close);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  Push(quit);
  g.host->PumpEvents();
}

void PressKey(DesktopGame& g, SDL_Scancode key) {
  for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = key;
    Push(e);
  }
  g.host->PumpEvents();
}

std::vector<std::string> SpritesAfterAFrame(TForm1& f) {
  f.DXTimer1Timer(0);
  return kvtest::SpriteList(f);
}

std::vector<std::string> Unlit(std::vector<std::string> sprites) {
  for (std::string& line : sprites) {
    if (line.ends_with(" lit")) line.resize(line.size() - 4);
  }
  std::sort(sprites.begin(), sprites.end());
  return sprites;
}

// The lobby's screens, put up as their builders will: from the main menu, the games screen
// ("MP"), the ready room ("MP2") or the address dialog over the games screen ("EnterIP").
void PutUpLobby(TForm1& f, const std::string& screen) {
  FreeMenuButtons(f, 7);
  auto button = [&f](int slot, const char* image, int x, int y) {
    f.MenuButtons[slot] = f.Engine().Spawn<TMenuB>(f, image, x, y);
  };
  if (screen == "MP2") {
    f.LobbyBack = f.Engine().Spawn<TFonB>(f, "FonMP2");
    button(1, "BStart", 51, 185);
    button(2, "BReady", 51, 235);
    button(3, "BRndCnt", 321, 456);
    button(4, "BackMP", 68, 498);
    f.Screen = "MP2";
    return;
  }
  f.LobbyBack = f.Engine().Spawn<TFonB>(f, "FonMP");
  button(1, "BJoin", 50, 233);
  button(2, "BCreate", 50, 186);
  button(3, "BUpdate", 321, 459);
  button(4, "BDirect", 638, 457);
  button(5, "BUpdate", 321, 459);
  button(6, "BDirect", 638, 457);
  button(7, "BackMP", 68, 498);
  f.Screen = "MP";
  if (screen == "EnterIP") {
    f.Screen = "EnterIP";
    f.OpenQuestion();
  }
}

TEST(DesktopClose, OneQuestionFromAnyMenuScreenAndAWholeMenuAfterNo) {
  struct Case {
    const char* screen;
    std::function<void(DesktopGame&)> enter;
  };
  const Case cases[] = {
      {"Menu", [](DesktopGame&) {}},
      {"Exit?", [](DesktopGame& g) { RequestClose(g); }},
      {"Options", [](DesktopGame& g) { g.form->BuildOptionsScreen(); }},
      {"HiScores", [](DesktopGame& g) { g.form->BuildHiScoresScreen(); }},
      {"Help",
       [](DesktopGame& g) {
         g.form->BuildHelpScreen();
         g.form->ShowHelpPage(3);
       }},
      {"MP", [](DesktopGame& g) { PutUpLobby(*g.form, "MP"); }},
      {"MP2", [](DesktopGame& g) { PutUpLobby(*g.form, "MP2"); }},
      {"EnterIP", [](DesktopGame& g) { PutUpLobby(*g.form, "EnterIP"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    DesktopGame g;
    TForm1& f = *g.form;
    const std::vector<std::string> menu = SpritesAfterAFrame(f);
    c.enter(g);
    ASSERT_EQ(f.Screen, c.screen);

    RequestClose(g);
    EXPECT_EQ(f.Screen, "Exit?");
    EXPECT_EQ(f.MenuSel, 1);
    ASSERT_NE(f.AskSprite, nullptr);
    // The main menu's sprites under one question board.
    std::vector<std::string> expected = Unlit(menu);
    expected.push_back(std::string(typeid(TAsk).name()) + " Qtns 220,120");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Unlit(SpritesAfterAFrame(f)), expected);

    // "Нет" by the keyboard: the menu as it was at start-up, and nothing left over.
    PressKey(g, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(f.Screen, "Menu");
    EXPECT_EQ(f.AskSprite, nullptr);
    EXPECT_EQ(SpritesAfterAFrame(f), menu);
  }
}

TEST(DesktopClose, NothingHappensDuringAGame) {
  for (bool asking : {false, true}) {
    SCOPED_TRACE(asking ? "ExitGame?" : "Game");
    DesktopGame g;
    TForm1& f = *g.form;
    f.StartGame();
    if (asking) f.EndGame();
    const std::string screen = f.Screen;
    const std::vector<std::string> before = SpritesAfterAFrame(f);
    RequestClose(g);
    EXPECT_EQ(f.Screen, screen);
    EXPECT_EQ(SpritesAfterAFrame(f), before);
  }
}

std::uint8_t ConfigByte(const DesktopGame& g, std::size_t at) {
  std::ifstream in(g.folder.Config(), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  return at < bytes.size() ? static_cast<std::uint8_t>(bytes[at]) : 0xFF;
}

class DesktopSignals : public ::testing::TestWithParam<int> {};

TEST_P(DesktopSignals, EndTheGameAsAConfirmedExitWouldWithoutAQuestion) {
  // A signal nobody acts on would leave the loop waiting for ever.
  alarm(60);
  const int signo = GetParam();
  DesktopGame g;
  TForm1& f = *g.form;
  f.StartGame();
  // A session is open; its close must still find the game whole.
  f.DXPlay1->TCPIPSetting.Port = kvtest::OwnPort(10 * signo);
  f.DXPlay1->SelectProvider(f.DXPlay1->Providers()[0]);
  f.DXPlay1->Open(true, "Game", "Ann");
  bool closed_while_whole = false;
  f.DXPlay1->OnClose = [&f, &closed_while_whole] {
    closed_while_whole = f.DXSpriteEngine1 != nullptr && f.Background && !f.Background->Dying();
  };
  f.SoundOn = 0;  // only a save on the way out writes this

  std::raise(signo);
  g.host->Run();
  alarm(0);
  EXPECT_TRUE(g.host->Terminated());
  EXPECT_EQ(f.Screen, "Game");  // nobody was asked
  EXPECT_EQ(f.AskSprite, nullptr);
  EXPECT_TRUE(f.ShutdownError.empty()) << f.ShutdownError;
  EXPECT_EQ(ConfigByte(g, 1), 0);
  g.form.reset();
  EXPECT_TRUE(closed_while_whole);
}

INSTANTIATE_TEST_SUITE_P(TermIntHup, DesktopSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
