// The menu screens as built: their buttons, panels and dialogs in the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/image_list.h"
#include "engine/sprite.h"
#include "platform/keys.h"
#include "support/game_fixture.h"
#include "ui/config_file.h"
#include "ui/menu_widgets.h"
#include "ui/settings_record.h"

namespace {

// Collects every live sprite of type T by walking all engine items, keeping those whose
// dynamic_cast succeeds and that are not Dying, so counts reflect what remains after the engine's
// next cleanup.
template <class T>
std::vector<T*> SpritesOf(TForm1& f) {
  std::vector<T*> found;
  for (int i = 0; i < f.Engine().Count(); ++i) {
    if (auto* s = dynamic_cast<T*>(f.Engine().Items(i)); s && !s->Dying()) found.push_back(s);
  }
  return found;
}

TEST(MenuScreens, StartUpShowsTheMainMenuWithMultiplayerLit) {
  kvtest::Game g;
  TForm1& f = *g.form;
  EXPECT_EQ(f.Screen, "Menu");
  EXPECT_EQ(f.MenuSel, 7);
  EXPECT_EQ(f.SinglePlayer, 1);
  // Index 0 is padding so slot numbers 1 to 7 index ys directly; slot 7 sits highest at 177, while
  // slots 1 to 6 step down from 226.
  const int ys[8] = {0, 226, 272, 322, 370, 419, 468, 177};
  for (int slot = 1; slot <= 7; ++slot) {
    ASSERT_NE(f.MenuButtons[slot], nullptr);
    EXPECT_EQ(f.MenuButtons[slot]->X, 261);
    EXPECT_EQ(f.MenuButtons[slot]->Y, ys[slot]);
    // Only slot 7, the start-up selection, is lit.
    EXPECT_EQ(f.MenuButtons[slot]->Lit, slot == 7);
    EXPECT_EQ(f.MenuButtons[slot]->Width, f.MenuButtons[slot]->Image->Width());
  }
  // The live count is exactly seven, so no extra button exists beyond the slots checked above.
  EXPECT_EQ(SpritesOf<TMenuB>(f).size(), 7u);
  ASSERT_NE(f.CheckBox, nullptr);
  EXPECT_FALSE(f.CheckBox->Visible);
}

TEST(MenuScreens, TenRoundTripsToOptionsLeaveSevenButtons) {
  kvtest::Game g;
  TForm1& f = *g.form;
  // One frame runs first so the baseline sprite count is taken after start-up has settled.
  g.Frames(1);
  const int sprites = f.Engine().SpriteCount();
  for (int i = 0; i < 10; ++i) {
    f.MenuSel = 2;
    g.host.Press(vk::kReturn);
    ASSERT_EQ(f.Screen, "Options");
    ASSERT_NE(f.OptionsBack, nullptr);
    // A frame between entering and leaving lets the engine run with the Options sprites before
    // Escape is pressed.
    g.Frames(1);
    g.host.Press(vk::kEscape);
    ASSERT_EQ(f.Screen, "Menu");
  }
  // After the last Escape, a frame lets the dying Options sprites go, so the totals compare fairly
  // with the baseline; a leak of even one sprite per round trip would show ten times over.
  g.Frames(1);
  EXPECT_EQ(SpritesOf<TMenuB>(f).size(), 7u);
  EXPECT_TRUE(SpritesOf<TFonB>(f).empty());
  EXPECT_EQ(f.Engine().SpriteCount(), sprites);
  // Coming back selects the control that opened Options.
  EXPECT_EQ(f.MenuSel, 2);
  EXPECT_TRUE(f.MenuButtons[2]->Lit);
}

TEST(MenuScreens, SubScreensPutUpTheirPanelsAndButtons) {
  struct Case {
    int menu_sel;
    const char* screen;
    int buttons;
    int lit_slot;
    int sel;
    int panel_x, panel_y;
  };
  // Each row gives the MenuSel pressed, the expected screen, its button count, lit slot, selection
  // on entry and panel position.
  const Case cases[] = {
      {2, "Options", 7, 7, 5, 33, 128},
      {3, "HiScores", 3, 3, 3, 33, 129},
      {4, "Help", 3, 3, 3, 32, 128},
  };
  for (const Case& c : cases) {
    // A fresh Game per case makes each sub-screen open from the start-up menu.
    kvtest::Game g;
    TForm1& f = *g.form;
    f.MenuSel = static_cast<std::uint8_t>(c.menu_sel);
    g.host.Press(vk::kReturn);
    EXPECT_EQ(f.Screen, c.screen);
    EXPECT_EQ(f.MenuSel, c.sel) << c.screen;
    // MenuSelSaved keeps the menu slot that opened the screen.
    EXPECT_EQ(f.MenuSelSaved, c.menu_sel) << c.screen;
    EXPECT_EQ(SpritesOf<TMenuB>(f).size(), static_cast<std::size_t>(c.buttons)) << c.screen;
    for (int slot = 1; slot <= c.buttons; ++slot) {
      EXPECT_EQ(f.MenuButtons[slot]->Lit, slot == c.lit_slot) << c.screen << " " << slot;
    }
    // Panels are counted only after a frame has run.
    g.Frames(1);
    const auto panels = SpritesOf<TFonB>(f);
    ASSERT_EQ(panels.size(), 1u) << c.screen;
    EXPECT_EQ(panels[0]->X, c.panel_x) << c.screen;
    EXPECT_EQ(panels[0]->Y, c.panel_y) << c.screen;
    EXPECT_EQ(panels[0]->Z(), -5);
  }
}

TEST(MenuScreens, HelpPagesRunFromOneToTheLastAndNoFurther) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.MenuSel = 4;
  g.host.Press(vk::kReturn);
  ASSERT_EQ(f.Screen, "Help");
  EXPECT_EQ(f.HelpPage, 1);
  ASSERT_NE(f.HelpSprite, nullptr);
  EXPECT_EQ(f.HelpSprite->Image, &f.DXImageList1->Find("Hlp1"));
  EXPECT_EQ(f.HelpSprite->X, 34);
  EXPECT_EQ(f.HelpSprite->Y, 174);

  // On page 1, Previous leaves the page at 1.
  f.MenuSel = 1;  // "Previos" on page 1
  g.host.Press(vk::kReturn);
  EXPECT_EQ(f.HelpPage, 1);
  f.MenuSel = 2;  // "Next" to the end and once more
  // Six presses reach page 7 from page 1, so the eighth proves the page stops at the last one.
  for (int i = 0; i < 8; ++i) g.host.Press(vk::kReturn);
  EXPECT_EQ(f.HelpPage, 7);
  EXPECT_EQ(f.HelpSprite->Image, &f.DXImageList1->Find("Hlp7"));
  g.Frames(1);
  EXPECT_EQ(SpritesOf<THlp>(f).size(), 1u);

  g.host.Press(vk::kEscape);
  // The frame after Escape removes the help sprite, and HelpSprite is already reset to null.
  g.Frames(1);
  EXPECT_TRUE(SpritesOf<THlp>(f).empty());
  EXPECT_EQ(f.HelpSprite, nullptr);
}

TEST(MenuScreens, HelpPagingKeepsToTheShippedPagesWhateverTheFileHolds) {
  struct Case {
    std::uint8_t stored;
    int last_page;
  };
  // Pairs map the stored count to the last reachable page: 0 still allows page 1, 3 stops at 3,
  // and 8 or 255 stop at the seven shipped pages.
  for (const Case c : {Case{0, 1}, Case{3, 3}, Case{8, 7}, Case{255, 7}}) {
    SCOPED_TRACE(c.stored);
    kvtest::Game g(1, false);
    SettingsRecord settings = DefaultSettings();
    settings.Windowed = 1;
    settings.HelpPageCount = c.stored;
    WriteConfigFile(g.folder.Dir() + "Config.cfg", EncodeSettings(settings));
    // FormCreate runs only after the file is written, so start-up reads the chosen HelpPageCount.
    g.form->FormCreate();
    TForm1& f = *g.form;
    f.MenuSel = 4;
    g.host.Press(vk::kReturn);
    ASSERT_EQ(f.Screen, "Help");

    f.MenuSel = 2;  // "Next" past the end
    for (int i = 0; i < 10; ++i) g.host.Press(vk::kReturn);
    EXPECT_EQ(f.HelpPage, c.last_page);
    EXPECT_EQ(f.HelpSprite->Image, &f.DXImageList1->Find("Hlp" + std::to_string(c.last_page)));
    f.MenuSel = 1;  // "Previos" past the start
    for (int i = 0; i < 10; ++i) g.host.Press(vk::kReturn);
    EXPECT_EQ(f.HelpPage, 1);
    g.Frames(1);
    EXPECT_EQ(SpritesOf<THlp>(f).size(), 1u);
    EXPECT_EQ(SpritesOf<TMenuB>(f).size(), 3u);
    // No host message appears, even when the stored count is out of range.
    EXPECT_TRUE(g.host.Messages().empty());

    // The count itself is the file's, kept and written back as it was.
    EXPECT_EQ(f.HelpPageCount, c.stored);
    f.SaveSettings();
    std::ifstream in(g.folder.Config(), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    // The saved record is 240 bytes and offset 236 still holds the stored count, for example 255,
    // although paging stopped at 7.
    ASSERT_EQ(bytes.size(), 240u);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[236]), c.stored);
  }
}

TEST(MenuScreens, DialogBoardsSitHigherForTheQuestions) {
  struct Case {
    const char* screen;
    int x, y;
  };
  const Case cases[] = {
      {"Exit?", 220, 120}, {"ExitGame?", 220, 120}, {"EnterIP", 200, 187}, {"EnterName", 200, 187}};
  kvtest::Game g;
  TForm1& f = *g.form;
  // One Game serves all cases; each question is freed before the next opens, and the final frame
  // checks that no TAsk sprite outlives FreeQuestion.
  for (const Case& c : cases) {
    f.Screen = c.screen;
    f.OpenQuestion();
    ASSERT_NE(f.AskSprite, nullptr);
    EXPECT_EQ(f.AskSprite->X, c.x) << c.screen;
    EXPECT_EQ(f.AskSprite->Y, c.y) << c.screen;
    EXPECT_EQ(f.AskSprite->Z(), 5);
    f.FreeQuestion();
    EXPECT_EQ(f.AskSprite, nullptr);
  }
  g.Frames(1);
  EXPECT_TRUE(SpritesOf<TAsk>(f).empty());
}

TEST(MenuScreens, CursorShowsAndHidesByItsCount) {
  kvtest::Game g;
  TForm1& f = *g.form;
  f.SetCursorVisible(false);
  EXPECT_LT(g.host.CursorCount(), 0);
  // A second hide keeps the count below zero.
  f.SetCursorVisible(false);
  EXPECT_LT(g.host.CursorCount(), 0);
  // One show after two hides brings the count to zero or above, so each call drives the count to
  // the wanted side instead of stepping it once.
  f.SetCursorVisible(true);
  EXPECT_GE(g.host.CursorCount(), 0);
  f.SetCursorVisible(true);
  f.SetCursorVisible(false);
  EXPECT_LT(g.host.CursorCount(), 0);
}

TEST(MenuScreens, PleaseWaitIsOneFramePresentedAtOnce) {
  kvtest::Game g;
  TForm1& f = *g.form;
  // The flip count is taken first to show that ShowPleaseWait presents exactly one frame by
  // itself, outside the frame loop.
  const int flips = g.host.Surface().FlipCount();
  f.ShowPleaseWait();
  EXPECT_EQ(g.host.Surface().FlipCount(), flips + 1);
  // Red text around x 400, y 110.
  const platform::Image img = g.host.Surface().ReadPixels();
  int red = 0;
  for (int y = 110; y < 145; ++y) {
    for (int x = 250; x < 550; ++x) {
      // Masking with 0xFFFFFF drops the top byte, so only pure red RGB pixels in the 300 by 35 box
      // count.
      if ((img.At(x, y) & 0xFFFFFF) == 0xFF0000) ++red;
    }
  }
  EXPECT_GT(red, 50);
}

}  // namespace
