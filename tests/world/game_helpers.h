// Helpers of the whole-game tests: a game that runs a level, and sprites placed by the test.
#pragma once

#include <string>

#include "app/form.h"
#include "engine/input.h"
#include "engine/sprite.h"
#include "engine/wave_list.h"
#include "platform/keys.h"
#include "support/game_fixture.h"
#include "world/fish.h"
#include "world/level.h"
#include "world/objects.h"
#include "world/player.h"
#include "world/scenery.h"

namespace kvtest {

// Frames in the two-second pause that opens every level.
constexpr int kPauseFrames = 2000 / 16 + 1;

class Playing : public Game {
 public:
  explicit Playing(std::uint32_t seed = 1) : Game(seed) {}

  TForm1& F() { return *form; }
  TPlayer& P() { return *form->PlayerSprites[form->LocalIndex]; }
  TKruk& Hook() { return *P().Hook; }

  // Starts a single-player game and waits until level 1 runs.
  void StartAndPlay() {
    form->StartGame();
    Frames(kPauseFrames);
  }
  // The frame loop spawns nothing while both tables are full, so a test owns the water; their
  // empty entries take the fish and objects a test places.
  void CalmWater() {
    form->FishTable.fill(nullptr);
    form->ObjTable.fill(nullptr);
    form->FishCount = 10;
    form->ObjCount = 10;
  }
  // Keeps TimeLeft exact: the countdown follows the clock, not the frames.
  void StopCountdown() { form->Timer1.SetEnabled(false); }

  TFish* PlaceFish(int kind, int x, int y, int speed) {
    TFish* f = TFish::Create(*form, 0, 0, kind, 0);
    f->X = x;
    f->Y = y;
    f->Speed = static_cast<std::int8_t>(speed);
    Track(form->FishTable, form->FishCount, f);
    return f;
  }
  TObjcts* PlaceObject(int kind, int x, int y, int speed) {
    TObjcts* o = TObjcts::Create(*form, 0, 0, kind, 0);
    o->X = x;
    o->Y = y;
    o->Speed = static_cast<std::int8_t>(speed);
    Track(form->ObjTable, form->ObjCount, o);
    return o;
  }
  // Clears the water, lowers the hook and waits until a fish placed beside it is caught: the
  // level's one fish, so the level is won.
  void CatchALoneFish() {
    CalmWater();
    Lower(10);
    TFish* fish = PlaceFish(1, Hook().X - 10, Hook().Y - 5, 100);
    while (Alive(fish)) Frames(1);
  }
  // A placed sprite goes into the table as a spawned one would: an empty entry, or the next.
  template <class T>
  static void Track(std::array<T*, 11>& table, std::uint8_t& count, T* sprite) {
    for (int i = 1; i <= count && i <= 10; ++i) {
      if (!table[i]) {
        table[i] = sprite;
        return;
      }
    }
    if (count < 10) table[++count] = sprite;
  }

  void HoldDown(bool down) { host.HoldKey(vk::kDown, down); }
  // Lowers the hook by `steps` steps of 6 from rest.
  void Lower(int steps) {
    HoldDown(true);
    Frames(steps);
    HoldDown(false);
  }

  int Score() { return P().PlainScore(); }
  // How often an effect was started so far, and whether it is heard now.
  int PlayCount(const char* wave) {
    int n = 0;
    for (int b : form->DXWaveList1->Find(wave).PlayBuffers) {
      for (const auto& c : audio.calls) n += c == "Play " + std::to_string(b);
    }
    return n;
  }
  bool Heard(const char* wave) {
    const auto playing = audio.Playing();
    for (int b : form->DXWaveList1->Find(wave).PlayBuffers) {
      if (playing.count(b)) return true;
    }
    return false;
  }

  // Whether a sprite is still in the tree; compares addresses only, so a freed one is safe.
  bool Alive(const TSprite* s) {
    TSpriteEngine& e = form->Engine();
    for (int i = 0; i < e.Count(); ++i) {
      if (e.Items(i) == s) return !s->Dying();
    }
    return false;
  }

  template <class T>
  int Count() {
    int n = 0;
    TSpriteEngine& e = form->Engine();
    for (int i = 0; i < e.Count(); ++i) {
      if (dynamic_cast<T*>(e.Items(i)) && !e.Items(i)->Dying()) ++n;
    }
    return n;
  }
};

}  // namespace kvtest
