// The menus worked by keyboard and mouse: selection cycles, Escape and Enter, the pointer's
// rectangles, clicks, the text fields and the "Exit?" question.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "codecs/cp1251.h"
#include "platform/keys.h"
#include "support/game_fixture.h"
#include "ui/menu_widgets.h"
#include "ui/settings_record.h"

namespace {

// Counts recorded audio calls that begin with "Play " including the space, so "PlaySong" music
// calls are left out. The tests compare the count before and after a step to check that the step
// played exactly one sound.
int Plays(const kvtest::Game& g) {
  int n = 0;
  for (const std::string& c : g.audio.calls) n += c.rfind("Play ", 0) == 0 ? 1 : 0;
  return n;
}

// Gives the slots from 1 to 7 whose button exists and is lit, in ascending order. Null slots are
// skipped, so a screen with fewer buttons gives a shorter list, and an empty list means nothing is
// lit.
std::vector<int> LitSlots(const TForm1& f) {
  std::vector<int> lit;
  for (int s = 1; s <= 7; ++s) {
    if (f.MenuButtons[s] && f.MenuButtons[s]->Lit) lit.push_back(s);
  }
  return lit;
}

// Reads the whole file as bytes. A missing file gives an empty vector, so a later at() on it
// throws instead of reading a wrong setting.
std::vector<std::uint8_t> FileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Opens a screen the way a player does, from the main menu.
void Open(kvtest::Game& g, const std::string& screen) {
  // Does nothing when the screen is already up, so a table of cases on one screen keeps the screen
  // that earlier cases built; otherwise the path always passes through the main menu first.
  TForm1& f = *g.form;
  if (f.Screen == screen) return;
  if (f.Screen != "Menu") f.BuildMainMenu();
  // A question screen such as "Exit?" is only named over the main menu. OpenQuestion is not
  // called, so no AskSprite is made; the cases here need the screen's selection rectangles, not
  // its sprite.
  if (screen.find('?') != std::string::npos) f.Screen = screen;
  if (screen == "Options") f.BuildOptionsScreen();
  if (screen == "HiScores") f.BuildHiScoresScreen();
  if (screen == "Help") f.BuildHelpScreen();
  // The lobby screens are put up by the lobby itself; their selection rules are ours.
  if (screen == "MP" || screen == "MP2") f.Screen = screen;
}

// One game serves every case. A key press must move MenuSel to the expected slot and play exactly
// one sound. For example, on "Menu" Down from 7 wraps to 1, and on "MP" Down from 1 skips 2 and
// lands on 3.
TEST(MenuKeys, SelectionCycles) {
  struct Case {
    const char* screen;
    int from;
    int key;
    int to;
    int hint;  // expected HintIndex, 0 = not checked
  };
  const Case cases[] = {
      {"Menu", 7, vk::kDown, 1, 0},    {"Menu", 1, vk::kUp, 7, 0},
      {"Menu", 6, vk::kDown, 7, 0},    {"Menu", 6, vk::kRight, 7, 0},
      {"Menu", 3, vk::kLeft, 2, 0},    {"MP", 2, vk::kDown, 1, 2},
      {"MP", 1, vk::kDown, 3, 4},      {"MP", 7, vk::kDown, 2, 3},
      {"MP", 2, vk::kUp, 7, 8},        {"MP2", 4, vk::kDown, 1, 1},
      {"MP2", 2, vk::kDown, 3, 2},     {"MP2", 1, vk::kUp, 4, 3},
      {"Options", 5, vk::kDown, 1, 0}, {"Options", 1, vk::kUp, 5, 0},
      {"Options", 3, vk::kDown, 4, 0}, {"HiScores", 3, vk::kDown, 1, 0},
      {"HiScores", 1, vk::kUp, 3, 0},  {"Help", 2, vk::kDown, 3, 0},
  };
  kvtest::Game g;
  TForm1& f = *g.form;
  for (const Case& c : cases) {
    Open(g, c.screen);
    f.MenuSel = static_cast<std::uint8_t>(c.from);
    // The count is taken per case, so sounds from earlier cases and from building screens do not
    // count.
    const int plays = Plays(g);
    g.host.Press(c.key);
    EXPECT_EQ(f.MenuSel, c.to) << c.screen << " from " << c.from << " key " << c.key;
    EXPECT_EQ(Plays(g), plays + 1) << c.screen;
    if (c.hint) {
      EXPECT_EQ(f.HintIndex, c.hint) << c.screen << " from " << c.from;
    }
  }
}

TEST(MenuKeys, LightingFollowsTheSelection) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.MenuSel = 1;
  // Only the newly selected slot may be lit, so the light has to leave "Start" as the selection
  // wraps to 7.
  g.host.Press(vk::kUp);  // Up from "Start" selects "MP"
  EXPECT_EQ(f.MenuSel, 7);
  EXPECT_EQ(LitSlots(f), std::vector<int>{7});
  g.host.Press(vk::kDown);
  EXPECT_EQ(LitSlots(f), std::vector<int>{1});

  // Building the Options screen lights slot 7 alone, even though a later Down lands on row 1.
  f.BuildOptionsScreen();
  EXPECT_EQ(LitSlots(f), std::vector<int>{7});
  g.host.Press(vk::kDown);  // to the display row: the back button goes dark
  EXPECT_EQ(f.MenuSel, 1);
  EXPECT_TRUE(LitSlots(f).empty());
}

// Each case uses a fresh game with MenuSel preset to 2. The sel column therefore shows where
// Escape puts the selection, for example 2 back on the menu from Options, and 7 from "MP".
TEST(MenuKeys, EscapeTable) {
  struct Case {
    const char* screen;
    const char* after;
    int sel;  // expected MenuSel, 0 = not checked
  };
  const Case cases[] = {
      {"Menu", "Exit?", 1},      {"Options", "Menu", 2},      {"HiScores", "Menu", 2},
      {"Help", "Menu", 2},       {"MP", "Menu", 7},           {"EnterIP", "MP", 2},
      {"Clear?", "HiScores", 1}, {"GameOver", "GameOver", 0},
  };
  for (const Case& c : cases) {
    kvtest::Game g;
    TForm1& f = *g.form;
    f.MenuSel = 2;
    if (std::string(c.screen) == "Options" || std::string(c.screen) == "HiScores" ||
        std::string(c.screen) == "Help") {
      Open(g, c.screen);
    } else if (std::string(c.screen) != "Menu") {
      f.Screen = c.screen;
      // The question screens get their AskSprite here, so the check below can see Escape remove
      // it. "MP" and "GameOver" have no question sprite.
      if (f.Screen != "MP" && f.Screen != "GameOver") f.OpenQuestion();
    }
    g.host.Press(vk::kEscape);
    EXPECT_EQ(f.Screen, c.after) << c.screen;
    if (c.sel) {
      EXPECT_EQ(f.MenuSel, c.sel) << c.screen;
    }
    if (std::string(c.after) == "Exit?") {
      EXPECT_NE(f.AskSprite, nullptr);
    } else if (std::string(c.screen) != "GameOver") {
      EXPECT_EQ(f.AskSprite, nullptr) << c.screen;
    }
  }
}

TEST(MenuKeys, LeavingExitByEscapeOrNo) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.MenuSel = 3;
  g.host.Press(vk::kEscape);
  ASSERT_EQ(f.Screen, "Exit?");
  g.host.Press(vk::kEscape);
  EXPECT_EQ(f.Screen, "Menu");
  EXPECT_EQ(f.MenuSel, 7);
  EXPECT_EQ(LitSlots(f), std::vector<int>{7});

  // Escape opens the question again; choosing "Нет" (slot 2) with Enter returns with slot 1
  // selected and lit.
  g.host.Press(vk::kEscape);
  f.MenuSel = 2;  // "Нет"
  g.host.Press(vk::kReturn);
  EXPECT_EQ(f.Screen, "Menu");
  EXPECT_EQ(f.MenuSel, 1);
  EXPECT_EQ(LitSlots(f), std::vector<int>{1});  // and "MP" is no longer lit
  EXPECT_FALSE(g.host.Terminated());

  g.host.Press(vk::kEscape);
  g.host.Press('N');  // N answers no
  EXPECT_EQ(f.Screen, "Menu");
}

TEST(MenuKeys, ConfirmingExitSavesAndEnds) {
  // Enter, Y and Space each confirm "Exit?", because Escape has already put the selection on slot
  // 1. The settings decoded from the first kSettingsSize bytes of Config.cfg must hold the changes
  // made in memory.
  for (int key : {int(vk::kReturn), int('Y'), int(vk::kSpace)}) {
    kvtest::Game g;
    TForm1& f = *g.form;
    f.SoundOn = 0;
    f.AddText = "bye";
    g.host.Press(vk::kEscape);
    ASSERT_EQ(f.MenuSel, 1);
    g.host.Press(key);
    EXPECT_TRUE(g.host.Terminated()) << key;
    const SettingsRecord saved = DecodeSettings(std::span<const std::uint8_t, kSettingsSize>(
        FileBytes(g.folder.Config()).data(), kSettingsSize));
    EXPECT_EQ(saved.SoundOn, 0);
    EXPECT_EQ(saved.AddText, "bye");
  }
}

// Enter on the Options rows 1 to 3 keeps the screen. In no case may Enter change Windowed or
// MusicOn, or write Config.cfg, which is compared byte for byte.
TEST(MenuKeys, EnterTable) {
  struct Case {
    const char* screen;
    int sel;
    const char* after;
  };
  const Case cases[] = {
      {"Menu", 2, "Options"},    {"Menu", 3, "HiScores"},   {"Menu", 4, "Help"},
      {"Menu", 6, "Exit?"},      {"Options", 1, "Options"}, {"Options", 2, "Options"},
      {"Options", 3, "Options"}, {"Options", 5, "Menu"},    {"HiScores", 3, "Menu"},
      {"Help", 3, "Menu"},
  };
  for (const Case& c : cases) {
    kvtest::Game g;
    TForm1& f = *g.form;
    Open(g, c.screen);
    f.MenuSel = static_cast<std::uint8_t>(c.sel);
    const auto file = FileBytes(g.folder.Config());
    const auto windowed = f.Windowed;
    const auto music = f.MusicOn;
    g.host.Press(vk::kReturn);
    EXPECT_EQ(f.Screen, c.after) << c.screen << " " << c.sel;
    // Enter changes no setting and writes nothing.
    EXPECT_EQ(f.Windowed, windowed);
    EXPECT_EQ(f.MusicOn, music);
    EXPECT_EQ(FileBytes(g.folder.Config()), file) << c.screen << " " << c.sel;
  }
}

TEST(MenuKeys, OptionsTextBoxTakesTypedCharacters) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.BuildOptionsScreen();
  f.MenuSel = 4;
  g.host.Press(vk::kReturn);
  ASSERT_TRUE(f.AddTextEditing);
  // The space and the slash are dropped and input stops at ten characters: "AbcЁж12345" is 3
  // letters, 2 Cyrillic letters and 5 digits. The text is compared in cp1251.
  g.host.Type("Ab c/Ёж12345678");
  EXPECT_EQ(f.AddText, cp1251::FromUtf8("AbcЁж12345"));
  g.host.Press(vk::kBack);
  g.host.Press(vk::kBack);
  EXPECT_EQ(f.AddText, cp1251::FromUtf8("AbcЁж123"));
  g.host.Press(vk::kDown);  // Down keeps editing, Up ends it
  EXPECT_TRUE(f.AddTextEditing);
  g.host.Press(vk::kUp);
  EXPECT_FALSE(f.AddTextEditing);
  g.host.Type("x");
  EXPECT_EQ(f.AddText, cp1251::FromUtf8("AbcЁж123"));
}

TEST(MenuKeys, NameEntryTakesTwelveCharacters) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.Screen = "EnterName";
  // The hyphen and the space are dropped and input stops at twelve characters: "Рыбак" is 5,
  // "Петров" is 6 and "И" is 1.
  g.host.Type("Рыбак-Петров Иван");
  EXPECT_EQ(f.EnteredName, cp1251::FromUtf8("РыбакПетровИ"));
  g.host.Press(vk::kBack);
  EXPECT_EQ(f.EnteredName, cp1251::FromUtf8("РыбакПетров"));
}

TEST(MenuKeys, LobbyNamesTakeDigitsAndLettersWithShiftOrCapsLock) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.Screen = "MP";
  f.MenuSel = 3;
  f.GameName.clear();
  g.host.Press(vk::kReturn);
  ASSERT_TRUE(f.GameNameEditing);
  // A plain letter key types lowercase, while Shift or Caps Lock gives uppercase. The numpad digit
  // is not taken here, so the name reads "aBC7".
  g.host.Press('A');
  g.host.Press('B', platform::kShift);
  g.host.SetCapsLock(true);
  g.host.Press('C');
  g.host.SetCapsLock(false);
  g.host.Press('7');
  g.host.Press(vk::kNumpad0 + 7);  // not a name key
  g.host.Press(vk::kSpace);        // Space confirms: editing ends
  EXPECT_EQ(f.GameName, "aBC7");
  EXPECT_FALSE(f.GameNameEditing);

  f.MenuSel = 4;
  f.PlayerName.clear();
  g.host.Press(vk::kReturn);
  // Nine digits are pressed but the player name keeps eight.
  for (int k : {'1', '2', '3', '4', '5', '6', '7', '8', '9'}) g.host.Press(k);
  EXPECT_EQ(f.PlayerName, "12345678");
  g.host.Press(vk::kBack);
  EXPECT_EQ(f.PlayerName, "1234567");
  g.host.Press(vk::kDown);  // ends editing
  EXPECT_FALSE(f.PlayerNameEditing);
}

TEST(MenuKeys, ServerAddressIsTypedWithItsDots) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.Screen = "EnterIP";
  // The dots are inserted by the field itself. After a group of three digits the next digit starts
  // a new group behind a dot, so "192" followed by "1" becomes "192.1", and the presses end as
  // "192.168.01".
  for (int k : {'1', '9', '2', '1', '6', '8', '0', '1'}) g.host.Press(k);
  EXPECT_EQ(f.ServerIP, "192.168.01");
  // Three Backspaces remove "1", "0" and the dot, which leaves two dots less one and a full group
  // of three digits.
  g.host.Press(vk::kBack);
  g.host.Press(vk::kBack);
  g.host.Press(vk::kBack);
  EXPECT_EQ(f.ServerIP, "192.168");
  EXPECT_EQ(f.IpDots, 1);
  EXPECT_EQ(f.IpDigits, 3);
  // A numpad digit counts here, and since the group is full it arrives behind a new dot.
  g.host.Press(vk::kNumpad0 + 5);
  EXPECT_EQ(f.ServerIP, "192.168.5");
}

TEST(MenuKeys, AnyWayBackToASinglePlayerGameRestartsTheClock) {
  {
    // Escape on the question over the game.
    kvtest::Game g;
    TForm1& f = *g.form;
    f.Screen = "ExitGame?";
    f.OpenQuestion();
    f.Paused = 1;
    f.Timer2.SetEnabled(true);
    g.host.Press(vk::kEscape);
    EXPECT_EQ(f.Screen, "Game");
    EXPECT_EQ(f.Paused, 0);
    // Timer1 running with Timer2 stopped is the unpaused state. The host's cursor count is
    // expected to be negative again.
    EXPECT_TRUE(f.Timer1.Enabled());
    EXPECT_FALSE(f.Timer2.Enabled());
    EXPECT_LT(g.host.CursorCount(), 0);
  }
  {
    // Escape on a paused game.
    kvtest::Game g;
    TForm1& f = *g.form;
    f.Screen = "Game";
    f.Paused = 1;
    f.Timer2.SetEnabled(true);
    g.host.Press(vk::kEscape);
    EXPECT_EQ(f.Paused, 0);
    EXPECT_TRUE(f.Timer1.Enabled());
    EXPECT_FALSE(f.Timer2.Enabled());
    // P pauses and resumes the same way.
    g.host.Press('P');
    EXPECT_EQ(f.Paused, 1);
    EXPECT_FALSE(f.Timer1.Enabled());
    EXPECT_TRUE(f.Timer2.Enabled());
  }
}

TEST(MenuKeys, MessageBoxAndTimeBonusSwallowKeys) {
  kvtest::Game g;
  TForm1& f = *g.form;
  // While a message is open, the first Escape only closes it. With Timer4 enabled, Escape is
  // swallowed and "Exit?" never opens.
  f.MessageOpen = true;
  g.host.Press(vk::kEscape);
  EXPECT_FALSE(f.MessageOpen);
  EXPECT_EQ(f.Screen, "Menu");  // the Escape only closed the message
  f.Timer4.SetEnabled(true);
  g.host.Press(vk::kEscape);
  EXPECT_EQ(f.Screen, "Menu");
}

TEST(MenuKeys, FrameIntervalKeysAndCreditsSum) {
  kvtest::Game g;
  TForm1& f = *g.form;
  // Each Add press lowers the frame interval; twenty presses leave it at 4, so it stops there. One
  // Subtract then raises it to 5.
  for (int i = 0; i < 20; ++i) g.host.Press(vk::kAdd);
  EXPECT_EQ(f.DXTimer1.Interval(), 4u);
  g.host.Press(vk::kSubtract);
  EXPECT_EQ(f.DXTimer1.Interval(), 5u);

  f.CreditsKeySum = 0;
  // The codes of K, L, E and V add up to kCreditsTrigger, and any click clears the running sum.
  for (int k : {'K', 'L', 'E', 'V'}) g.host.Press(k);
  EXPECT_EQ(f.CreditsKeySum, TForm1::kCreditsTrigger);
  g.host.Press(vk::kF11);
  EXPECT_EQ(g.host.MinimizeRequests(), 1);
  g.host.Click(10, 10);  // a click resets the sum
  EXPECT_EQ(f.CreditsKeySum, 0);
}

TEST(MenuKeys, AltEnterSwitchesTheDisplayAndSaves) {
  kvtest::Game g;
  TForm1& f = *g.form;
  ASSERT_TRUE(g.host.IsFullScreen());
  g.host.Press(vk::kReturn, platform::kAlt);
  EXPECT_EQ(f.Windowed, 1);
  EXPECT_FALSE(g.host.IsFullScreen());
  // Byte 2 of Config.cfg holds the display mode, and Alt+Enter writes it at once.
  EXPECT_EQ(FileBytes(g.folder.Config()).at(2), 1);
  EXPECT_EQ(f.Screen, "Menu");  // Alt+Enter is not a confirmation
}

// ---- The pointer ----------------------------------------------------------------------------

TEST(MenuMouse, TheControlUnderThePointerIsSelectedInBothDisplayModes) {
  for (bool windowed : {false, true}) {
    kvtest::Game g;
    TForm1& f = *g.form;
    // Alt+Enter switches to windowed mode before any pointer move, so the same rectangles are
    // checked in both modes.
    if (windowed) g.host.Press(vk::kReturn, platform::kAlt);
    ASSERT_EQ(g.host.IsFullScreen(), !windowed);
    for (int slot = 1; slot <= 7; ++slot) {
      const TMenuB* b = f.MenuButtons[slot];
      const int plays = Plays(g);
      // Slot 1 is aimed at y 228 instead of its sprite's Y. Each new control selects, lights and
      // plays one sound.
      g.host.MouseMove(b->X + b->Width / 2, (slot == 1 ? 228 : b->Y) + b->Height / 2);
      EXPECT_EQ(f.MenuSel, slot) << "windowed " << windowed;
      EXPECT_EQ(LitSlots(f), std::vector<int>{slot});
      EXPECT_EQ(Plays(g), plays + 1) << slot;
      // Moving inside the same control plays nothing more.
      g.host.MouseMove(b->X + b->Width / 2 + 1, (slot == 1 ? 228 : b->Y) + b->Height / 2);
      EXPECT_EQ(Plays(g), plays + 1);
    }
    // Off every control the selection stays.
    g.host.MouseMove(5, 5);
    // After the loop slot 7 is selected, and a point off every control leaves it there.
    EXPECT_EQ(f.MenuSel, 7);
  }
}

TEST(MenuMouse, RectangleEdges) {
  struct Case {
    const char* screen;
    int x, y;
    // The selection starts at 9, which no control uses, so an expected 9 means the point hit
    // nothing. For example, on Options x 303 misses, x 304 and x 389 select row 1, x 390 misses
    // again, and x 500 selects the row's other toggle.
    int sel;  // expected MenuSel (the start value is 9)
  };
  const Case cases[] = {
      {"Options", 303, 240, 9},  {"Options", 304, 240, 1},  {"Options", 389, 247, 1},
      {"Options", 390, 240, 9},  {"Options", 500, 240, 1},  {"Options", 400, 290, 2},
      {"Options", 320, 330, 3},  {"Options", 400, 380, 4},  {"Options", 100, 470, 5},
      {"HiScores", 100, 466, 1}, {"HiScores", 100, 484, 9}, {"HiScores", 500, 470, 2},
      {"HiScores", 100, 510, 3}, {"Help", 100, 481, 1},     {"Help", 100, 482, 9},
      {"Help", 600, 470, 2},     {"Exit?", 321, 254, 1},    {"Exit?", 379, 279, 1},
      {"Exit?", 380, 260, 9},    {"Exit?", 482, 279, 2},    {"ExitGame?", 431, 254, 2},
  };
  kvtest::Game g;
  TForm1& f = *g.form;
  for (const Case& c : cases) {
    Open(g, c.screen);
    f.MenuSel = 9;
    g.host.MouseMove(c.x, c.y);
    EXPECT_EQ(f.MenuSel, c.sel) << c.screen << " " << c.x << "," << c.y;
  }
}

TEST(MenuMouse, OptionsTogglesAndTheDisplayModeIsSavedAtOnce) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.BuildOptionsScreen();
  // Byte 2 starts at 0 and follows each display toggle at once.
  ASSERT_EQ(FileBytes(g.folder.Config()).at(2), 0);
  g.host.Click(340, 240);  // "Win"
  EXPECT_EQ(f.Windowed, 1);
  EXPECT_FALSE(g.host.IsFullScreen());
  EXPECT_EQ(FileBytes(g.folder.Config()).at(2), 1);
  g.host.Click(500, 240);  // "Full"
  EXPECT_EQ(f.Windowed, 0);
  EXPECT_TRUE(g.host.IsFullScreen());
  EXPECT_EQ(FileBytes(g.folder.Config()).at(2), 0);

  g.host.Click(410, 285);  // music "Off"
  g.host.Click(410, 333);  // sound "Off"
  EXPECT_EQ(f.MusicOn, 0);
  EXPECT_EQ(f.SoundOn, 0);
  // Music and sound toggles are written only when leaving the screen. Byte 0, the music switch,
  // reads 1 until the click on back, then 0, while byte 1, the sound switch, reads 1.
  EXPECT_EQ(FileBytes(g.folder.Config()).at(0), 1);  // kept in memory until the way back
  g.host.Click(320, 333);                            // sound "On"
  EXPECT_EQ(f.SoundOn, 1);

  g.host.Click(400, 380);  // the text box
  EXPECT_TRUE(f.AddTextEditing);
  g.host.Click(100, 475);  // back
  EXPECT_EQ(f.Screen, "Menu");
  EXPECT_EQ(FileBytes(g.folder.Config()).at(0), 0);
  EXPECT_EQ(FileBytes(g.folder.Config()).at(1), 1);
}

TEST(MenuMouse, ClicksOnTheMainMenuAndTheQuestion) {
  kvtest::Game g;
  TForm1& f = *g.form;
  // A click off every control does nothing.
  g.host.Click(5, 5);
  EXPECT_EQ(f.Screen, "Menu");
  const TMenuB* exit = f.MenuButtons[6];
  g.host.Click(exit->X + 10, exit->Y + 10);
  ASSERT_EQ(f.Screen, "Exit?");
  g.host.Click(450, 260);  // "Нет"
  EXPECT_EQ(f.Screen, "Menu");
  EXPECT_EQ(LitSlots(f), std::vector<int>{7});
  // A right-button release clicks as well.
  g.host.RightClick(exit->X + 10, exit->Y + 10);
  ASSERT_EQ(f.Screen, "Exit?");
  f.AddText = "mouse";
  g.host.Click(350, 260);  // "Да"
  EXPECT_TRUE(g.host.Terminated());
  // Byte 4 is expected to be 5, the length of "mouse", so the "Да" click saves the settings from
  // memory.
  EXPECT_EQ(FileBytes(g.folder.Config()).at(4), 5);
}

TEST(MenuMouse, HighScoresClearAndWorld) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.BuildHiScoresScreen();
  const auto file = FileBytes(g.folder.Config());
  g.host.Click(100, 470);  // "Clear"
  // Scores are stored XORed with ScoreMask. Clear restores the table from 10000 in the first place
  // down to 1000 in the tenth, and the config bytes stay the same.
  EXPECT_EQ(f.HighScores[0].score_masked ^ ScoreMask, 10000u);
  EXPECT_EQ(f.HighScores[9].score_masked ^ ScoreMask, 1000u);
  EXPECT_EQ(FileBytes(g.folder.Config()), file);
  g.host.Click(500, 470);  // "World"
  ASSERT_EQ(g.host.Opened().size(), 1u);
  EXPECT_NE(g.host.Opened()[0].find("/cgi/version.pl?prg=Klevaria&show&type=0"), std::string::npos);
}

TEST(MenuMouse, VisitOpensMoreGamesOnlyWhenTheFileIsThere) {
  kvtest::Game g;
  TForm1& f = *g.form;
  const std::filesystem::path old = std::filesystem::current_path();
  // moregames.url is looked for in the working directory, so the test moves there. It moves back
  // before the assertions, so that a failing ASSERT cannot leave the directory changed.
  std::filesystem::current_path(g.folder.Path());
  f.MenuSel = 5;
  g.host.Press(vk::kReturn);
  // With no file, Enter on "Visit" opens nothing. Once the file exists, the value of its URL line
  // is opened unchanged.
  EXPECT_TRUE(g.host.Opened().empty());
  {
    std::ofstream url("moregames.url");
    url << "[InternetShortcut]\r\nURL=https://example.org/games\r\n";
  }
  g.host.Press(vk::kReturn);
  std::filesystem::current_path(old);
  ASSERT_EQ(g.host.Opened().size(), 1u);
  EXPECT_EQ(g.host.Opened()[0], "https://example.org/games");
}

TEST(MenuMouse, ButtonsTrackTheLeftButtonAndThePointerDirection) {
  kvtest::Game g;
  TForm1& f = *g.form;
  g.host.MouseMove(100, 300);
  // A move from x 100 to x 90 goes left. A press of button 1 holds the mouse until its release.
  g.host.MouseMove(90, 300);
  EXPECT_TRUE(f.MouseMovingLeft);
  EXPECT_FALSE(f.MouseMovingRight);
  EXPECT_EQ(f.LastMouseX, 90);
  f.DXDraw1MouseDown(1, 0, 90, 300);
  EXPECT_TRUE(f.MouseHeld);
  f.DXDraw1MouseUp(1, 0, 90, 300);
  EXPECT_FALSE(f.MouseHeld);
}

}  // namespace
