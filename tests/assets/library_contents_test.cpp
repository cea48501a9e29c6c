// The built image libraries hold every picture the game asks for, and the ones it takes by
// position are where it takes them.
#include <gtest/gtest.h>

#include <string>

#include "engine/image_list.h"
#include "platform/surface.h"

namespace {

// Both built libraries, each told of one shared headless surface before its file is loaded, in
// that order for each.
struct Libraries {
  std::unique_ptr<platform::DrawSurface> surface = platform::CreateHeadlessSurface();
  TDXImageList menu, game;
  Libraries() {
    menu.SurfaceInitialized(*surface);
    game.SurfaceInitialized(*surface);
    menu.LoadFromFile(std::string(KV_GAME_DIR) + "/Data/MenuImgs.dxg");
    game.LoadFromFile(std::string(KV_GAME_DIR) + "/Data/GameImgs.dxg");
  }
};

// A function-local static, so the two files are read once, on the first test that calls this, and
// every later test reuses the same libraries.
Libraries& Libs() {
  static Libraries libs;
  return libs;
}

TEST(ImageLibraries, MenuHoldsEveryNameTheGameLooksUp) {
  const char* names[] = {
      "MP",      "Start",   "Opt",    "HScores",  "Help",    "Visit",   "Exit",  "FonOpt",
      "FonHScr", "FonHelp", "FonMP",  "FonMP2",   "Win",     "Full",    "On",    "Off",
      "OptBack", "Clear",   "World",  "HScrBack", "Previos", "Next",    "BJoin", "BCreate",
      "BUpdate", "BDirect", "BackMP", "BStart",   "BReady",  "BRndCnt", "Qtns",  "Chk",
      "Table",   "Hlp1",    "Hlp2",   "Hlp3",     "Hlp4",    "Hlp5",    "Hlp6",  "Hlp7"};
  // Each name must be found without throwing and must report itself initialized; a name that is
  // absent fails here with the name in the message.
  for (const char* name : names) {
    EXPECT_NO_THROW(Libs().menu.Find(name)) << name;
    EXPECT_TRUE(Libs().menu.Find(name).Initialized()) << name;
  }
  // "Chk" must hold exactly two patterns, not merely exist.
  EXPECT_EQ(Libs().menu.Find("Chk").PatternCount(), 2);
}

TEST(ImageLibraries, MenuBackgroundsAreTheFirstFourFullScreenEntries) {
  // Taken by position, not by name: entries 0 to 3 must each be 800 by 600.
  for (int i = 0; i < 4; ++i) {
    const TPictureCollectionItem& e = Libs().menu.Items.Items(i);
    EXPECT_EQ(e.Width(), 800) << i;
    EXPECT_EQ(e.Height(), 600) << i;
  }
}

TEST(ImageLibraries, GameHoldsEveryNameTheGameLooksUp) {
  // Ten kinds times two sides gives twenty names, from "Fish1L" and "Fish1R" up to "Fish10L" and
  // "Fish10R"; each needs a pattern and must stay under 300 high.
  for (int kind = 1; kind <= 10; ++kind) {
    for (const char* side : {"L", "R"}) {
      std::string name = "Fish" + std::to_string(kind) + side;
      const TPictureCollectionItem& fish = Libs().game.Find(name);
      EXPECT_GE(fish.PatternCount(), 1) << name;
      EXPECT_LT(fish.Height(), 300) << name;
    }
  }
  EXPECT_LE(Libs().game.Find("Fish8L").Height(), 90);
  for (int kind = 1; kind <= 5; ++kind) {
    std::string name = "Obj" + std::to_string(kind);
    EXPECT_GE(Libs().game.Find(name).PatternCount(), 5) << name;
  }
  const char* names[] = {"Puzir",    "Puziri", "Volna",   "Vodorosl1", "Vodorosl2", "Player",
                         "Poplavok", "Leska",  "Udochka", "Kruk",      "Time1",     "Time2"};
  for (const char* name : names) EXPECT_NO_THROW(Libs().game.Find(name)) << name;
  EXPECT_EQ(Libs().game.Find("Udochka").PatternCount(), 3);
  EXPECT_EQ(Libs().game.Find("Time2").PatternCount(), 2);
  EXPECT_GE(Libs().game.Find("Volna").Width(), 901);  // covers the screen from -100 to 800
}

TEST(ImageLibraries, TargetIconsSitAtEntries21To30InKindOrder) {
  for (int kind = 1; kind <= 10; ++kind) {
    // Position is kind plus 20, so kind 1 reads entry 21 and kind 10 reads entry 30; each must be
    // named "Icon" plus its kind.
    const TPictureCollectionItem& icon = Libs().game.Items.Items(kind + 20);
    EXPECT_EQ(icon.Name(), "Icon" + std::to_string(kind));
    EXPECT_LE(icon.Height(), 38);
  }
}

}  // namespace
