// Level setup: NextLevel, the target rule, and the target icons, time bar and standings panel.
#include "world/level.h"

#include <cmath>

#include "codecs/game_message.h"
#include "engine/image_list.h"
#include "world/game_world.h"
#include "world/player.h"

// Levels up to 15 cycle by level mod 3. Level 4 gives kinds 1, 2 and 3 with counts 3, 2 and 1.
// Level 3 gives one target of kind 1 ×5, and level 15 gives kind 5 ×25. From level 16 on, the
// mod-1 levels ask for all ten kinds (10 each at 16, 13 each at 19). Mod-2 levels ask for three
// random kinds, possibly repeated, at 2 × level each. Mod-0 levels ask for one random kind at 3 ×
// level.
LevelTargets TargetsForLevel(int level, const std::function<int(int)>& random) {
  LevelTargets t;
  const int b = level % 3;
  const int third = level / 3;
  auto set = [&t](int i, int kind, int count) {
    t.Kind[i] = static_cast<std::uint8_t>(kind);
    t.Number[i] = static_cast<std::uint16_t>(count);
  };
  if (level <= 15) {
    if (b != 0) {
      const int n = 2 * third + b;
      t.Count = static_cast<std::uint8_t>(n);
      for (int i = 1; i <= n; ++i) set(i, i, n - i + 1);
    } else {
      t.Count = 1;
      set(1, third, 5 * third);
    }
  } else if (b == 1) {
    t.Count = 10;
    for (int i = 1; i <= 10; ++i) set(i, i, 3 * ((level - 16) / 3) + 10);
  } else if (b == 2) {
    t.Count = 3;
    for (int i = 1; i <= 3; ++i) set(i, random(10) + 1, 2 * level);
  } else {
    t.Count = 1;
    set(1, random(10) + 1, 3 * level);
  }
  return t;
}

// The limit is 10 s plus one second per fish asked: level 4 gives 16.
std::int32_t TimeLimitFor(const LevelTargets& targets) {
  std::int32_t limit = 10;
  for (int i = 1; i <= targets.Count; ++i) limit += targets.Number[i];
  return limit;
}

// Multiplies each remaining count by its kind's points. Two fish of kind 7 left count 100. A kind
// above 10 is worth nothing.
std::uint16_t MissedPoints(const GameState& state) {
  std::uint16_t points = 0;
  for (int t = 1; t <= state.TargetCount && t <= 10; ++t) {
    const CatchTarget& target = state.CatchTargets[t];
    const int kind = target.Kind <= 10 ? target.Kind : 0;
    points = static_cast<std::uint16_t>(points + target.Count * GameState::FishPoints[kind]);
  }
  return points;
}

std::int32_t AddLevelTime(std::int32_t time_left, std::int32_t time_limit, double seconds) {
  if (time_limit >= time_left / 100.0 + seconds) {
    return time_left + static_cast<std::int32_t>(std::nearbyint(seconds * 100));
  }
  return time_limit * 100;
}

void GameWorld::NextLevel(int reason) {
  TPlayer* local = PlayerSprites[LocalIndex];
  // Only a match level that actually ended counts toward the match's length.
  if (SinglePlayer == 0 && reason != 0) {
    if (LevelsLeft > 1) {
      // At the match's end the game's end counts the open targets; counting them here too
      // would charge the same missed fish twice.
      if (reason == 1 && local) {
        local->Penalty = static_cast<std::uint16_t>(local->Penalty + MissedPoints(*this));
      }
      --LevelsLeft;
    } else {
      // On the last level the player gets 50 points per level number and one win. The peers are
      // told, the game ends, and no further level is set up.
      LeaveToMenu = false;
      EndConfirmed = true;
      LevelIntro = false;
      if (local) {
        local->AddScore(LevelNumber * 50);
        ++local->Wins;
      }
      SendShort(game_message::Type::kMatchOver, static_cast<std::uint8_t>(reason));
      EndGame();
      return;
    }
  }

  StopAllWaves();
  ++LevelNumber;
  const int level = LevelNumber;
  // All icons are hidden first, then those of the new targets are shown.
  for (int k = 1; k <= 10; ++k) {
    if (ToDoIcons[k]) ToDoIcons[k]->Shown = false;
  }
  const LevelTargets targets = TargetsForLevel(level, [this](int n) { return Random(n); });
  TargetCount = targets.Count;
  for (int i = 1; i <= 10; ++i) {
    CatchTargets[i].Kind = i <= targets.Count ? targets.Kind[i] : 0;
    CatchTargets[i].Count = i <= targets.Count ? targets.Number[i] : 0;
  }
  TargetsDone = 0;
  TimeLimit = 10;
  for (int i = 1; i <= TargetCount; ++i) {
    if (TToDoFish* icon = ToDoIcons[CatchTargets[i].Kind]) icon->Shown = true;
    TimeLimit += CatchTargets[i].Count;
  }
  if (SoundOn == 1 && level > 1) PlayWave("Level");
  TimeLeft = TimeLimit * 100;
  // Only the counts are zeroed. Old fish notice the changed LevelNumber in OnMove and remove
  // themselves.
  FishCount = 0;
  ObjCount = 0;
  BottomObjCount = 0;
  CatchPopupY = local && local->Float ? static_cast<std::uint16_t>(local->Float->Y) : 0;
  CatchPopupPoints = 0;
  CatchPopupActive = false;

  // Single player shows only player 0.
  const int last = SinglePlayer == 1 ? 0 : SessionPlayerCount() - 1;
  for (int p = 0; p <= last && p < 6; ++p) {
    if (PlayerSprites[p]) PlayerSprites[p]->Visible = true;
  }
  if (SinglePlayer == 0 && reason != 0) {
    if (reason == 5 && local) {
      // LevelNumber has already been advanced, so level - 1 is the level just won: finishing level
      // 3 scores 150.
      local->AddScore((level - 1) * 50);
      ++local->Wins;
    }
    SendShort(game_message::Type::kLevelOver, static_cast<std::uint8_t>(reason));
  }
  if (SinglePlayer == 0) LevelIntro = true;
  // The new level opens with the world held still, its clock stopped.
  HoldWorld();
}

// ---- Target icons -----------------------------------------------------------------------------

TToDoFish::TToDoFish(TSprite* parent, GameWorld& world, int image_index) : TImageSprite(parent) {
  Image = &world.GameImage(image_index);
  Width = Image->Width();
  Height = Image->Height();
  SetZ(-1);
}

void TToDoFish::OnDraw() {
  if (Shown && Image && Engine() && Engine()->Surface()) {
    Image->Draw(*Engine()->Surface(), X, Y, 0);
  }
}

// ---- Time bar ---------------------------------------------------------------------------------

namespace {
constexpr int kBarX = 187;
constexpr int kBarY = 579;
constexpr int kBarLength = 429;
}  // namespace

TPlayerTime::TPlayerTime(TSprite* parent, GameWorld& world) : TImageSprite(parent), world_(world) {
  Image = &world.GameImage("Time2");
  X = kBarX;
  Y = kBarY;
  Width = 1;
  Height = Image->Height();
  FrameCount = Image->PatternCount();
  FrameLoop = false;
  FrameSpeed = 0;
  SetZ(-1);
}

void TPlayerTime::OnDraw() {
  // The clamp keeps the time left at 1 or more, so the bar never has a zero or negative length.
  if (world_.TimeLeft < 1) world_.TimeLeft = 1;
  // Blink switches every 16 counts of FrameCounter.
  if (world_.FrameCounter % 32 == 0) Blink = false;
  if (world_.FrameCounter % 32 == 16) Blink = true;
  // A level always has a limit of at least 10 s; before the first one there is nothing to show.
  if (world_.TimeLimit <= 0 || !Engine() || !Engine()->Surface()) return;
  // r is the fraction of time left. With TimeLeft 800 and a limit of 16, r is 0.5 and the bar is
  // about 215 px long. Below 30% the bar blinks.
  const double r = static_cast<double>(world_.TimeLeft) / world_.TimeLimit / 100;
  const int frame = r * 100 > 30 ? 0 : (Blink ? 1 : 0);
  const int length = static_cast<int>(std::nearbyint(r * kBarLength));
  Image->StretchDraw(*Engine()->Surface(), {kBarX, kBarY, kBarX + length, kBarY + Height}, frame);
}

TLimitTime::TLimitTime(TSprite* parent, GameWorld& world) : TImageSprite(parent), world_(world) {
  Image = &world.GameImage("Time1");
  X = kBarX;
  Y = kBarY;
  Width = Image->Width();
  Height = Image->Height();
  // The bar is spawned under the same parent as this frame. KillBoth removes both and clears the
  // world's pointer.
  Bar = parent->Spawn<TPlayerTime>(world);
}

void TLimitTime::KillBoth() {
  if (Bar) Bar->Kill();
  Bar = nullptr;
  if (world_.LimitTimeSprite) world_.LimitTimeSprite->Kill();
  world_.LimitTimeSprite = nullptr;
}

// ---- Standings panel --------------------------------------------------------------------------

TTable::TTable(TSprite* parent, GameWorld& world) : TImageSprite(parent) {
  Image = &world.MenuImage("Table");
  X = 30;
  Y = 90;
  Width = Image->Width();
  Height = Image->Height();
  SetZ(10);
  Visible = false;
}

void TTable::OnDraw() {
  if (Image && Engine() && Engine()->Surface()) {
    // A shade first: light added to a bright morning sky would leave the white rows unreadable.
    Image->DrawAlpha(*Engine()->Surface(), {50, 90, 750, 490}, 0, 150);
    Image->DrawAdd(*Engine()->Surface(), {50, 90, 750, 490}, 0, 200);
  }
}
