// The single-player game: a level in play with fish, objects and a hooked catch, the won level
// with its bonus, the pause, the level banner, the exit question and the end of the game.
#include "engine/sprite.h"
#include "platform/keys.h"
#include "tools/screens/screens.h"
#include "world/fish.h"
#include "world/objects.h"
#include "world/player.h"
#include "world/scenery.h"

namespace screens {
namespace {

// Starts a game from the main menu and waits out the opening pause.
void Start(Shooter& s) {
  s.Form().MenuSel = 1;
  s.Press(vk::kReturn);
  s.Frames(2000 / 16 + 2);
}

// Fills the water: fish of several kinds in both directions, every object, a few bubbles.
void Populate(Shooter& s) {
  TForm1& f = s.Form();
  // Full tables stop the spawning while the scene is set by hand.
  f.FishTable.fill(nullptr);
  f.ObjTable.fill(nullptr);
  f.FishCount = 10;
  f.ObjCount = 10;
  for (int kind = 1; kind <= 10; ++kind) {
    TFish* fish = TFish::Create(f, 0, 0, kind, 0);
    fish->X = 30 + (kind - 1) * 75;
    if (kind != 8) fish->Y = 250 + (kind * 53) % 240;
  }
  for (int kind = 1; kind <= 5; ++kind) {
    TObjcts* obj = TObjcts::Create(f, 0, 0, kind, 0);
    if (kind != 5) {
      obj->X = 90 + kind * 140;
      obj->Y = 260 + kind * 45;
    }
  }
  for (int i = 0; i < 4; ++i) f.Engine().Spawn<TPuzir>(f)->Y = 330 + i * 40;
}

// Lowers the hook, puts a fish under it and reels it half way up.
TFish* HookAFish(Shooter& s, int kind) {
  TForm1& f = s.Form();
  s.Host().HoldKey(vk::kDown, true);
  s.Frames(30);
  s.Host().HoldKey(vk::kDown, false);
  TPlayer& p = *f.PlayerSprites[f.LocalIndex];
  TFish* fish = TFish::Create(f, 0, 0, kind, 0);
  fish->X = p.Hook->X - 10;
  fish->Y = p.Hook->Y - 5;
  fish->Speed = 100;  // stays put until the hook takes it
  s.Frames(12);
  return fish;
}

Register level("game_level", [](Shooter& s) {
  Start(s);
  s.Form().Timer1.SetEnabled(false);
  Populate(s);
  s.Frames(3);
  s.Shot("game_level");
  HookAFish(s, 7);
  s.Shot("game_hooked");
});

Register ready("game_ready", [](Shooter& s) {
  Start(s);
  s.Form().FishTable.fill(nullptr);
  s.Form().ObjTable.fill(nullptr);
  s.Form().FishCount = 10;
  s.Form().ObjCount = 10;
  TFish* fish = HookAFish(s, 1);
  (void)fish;
  s.Frames(20);  // landed: the level is won and the bonus counts
  s.Shot("game_ready");
});

Register pause("game_pause", [](Shooter& s) {
  Start(s);
  Populate(s);
  s.Frames(5);
  s.Press('P');
  s.Shot("game_pause");
});

Register level_banner("game_level_banner", [](Shooter& s) {
  Start(s);
  // The banner that opens each level of a match, shown here over a single-player level.
  s.Form().NextLevel(0);
  s.Form().LevelIntro = true;
  s.Shot("game_level_banner");
});

Register exit_question("game_exit", [](Shooter& s) {
  Start(s);
  Populate(s);
  s.Frames(5);
  s.Press(vk::kEscape);
  s.Shot("game_exit_yes");
  s.Point(450, 265);  // over "Нет"
  s.Shot("game_exit_no");
});

Register game_over("game_over", [](Shooter& s) {
  Start(s);
  s.Form().TimeLeft = 2;
  s.Frames(3);
  s.Shot("game_over");
  s.Frames(2000 / 16 + 2);
  s.Shot("game_over2");
});

}  // namespace
}  // namespace screens
