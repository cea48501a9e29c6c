// Levels and their catch targets: the target rule, and the sprites that show targets and time
// (the target icons, the time bar with its filling) and the multiplayer standings panel.
// NextLevel itself is GameWorld's (world/level.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "engine/sprite.h"
#include "world/game_state.h"

class GameWorld;

// The targets of one level: entries 1 .. Count hold kind and count (entry 0 is unused).
struct LevelTargets {
  std::uint8_t Count = 0;
  std::array<std::uint8_t, 11> Kind{};
  std::array<std::uint16_t, 11> Number{};
};

// The target rule. `random(n)` yields 0 .. n - 1; it is drawn only from level 17 on.
LevelTargets TargetsForLevel(int level, const std::function<int(int)>& random);

// The level's time limit in seconds: 10 plus every count of the targets.
std::int32_t TimeLimitFor(const LevelTargets& targets);

// The points of the fish still to catch in this level, in 16-bit arithmetic like Penalty.
std::uint16_t MissedPoints(const GameState& state);

// Adds `seconds` to the countdown, but a gain that would pass the limit fills it exactly.
// The test compares seconds as real numbers so a fractional bonus rounds the same way.
std::int32_t AddLevelTime(std::int32_t time_left, std::int32_t time_limit, double seconds);

// One icon per fish kind, shown while that kind is a target of the level.
class TToDoFish : public TImageSprite {
 public:
  TToDoFish(TSprite* parent, GameWorld& world, int image_index);
  bool Shown = false;
  void OnDraw() override;
};

// The time bar's filling: its length is the share of time left, and it blinks near the end.
class TPlayerTime : public TImageSprite {
 public:
  TPlayerTime(TSprite* parent, GameWorld& world);
  bool Blink = false;
  void OnDraw() override;

 private:
  GameWorld& world_;
};

// The time bar's frame; it owns the filling's lifetime through KillBoth.
class TLimitTime : public TImageSprite {
 public:
  TLimitTime(TSprite* parent, GameWorld& world);
  TPlayerTime* Bar = nullptr;
  void KillBoth();

 private:
  GameWorld& world_;
};

// The panel under the final standings of a match; created invisible.
class TTable : public TImageSprite {
 public:
  TTable(TSprite* parent, GameWorld& world);
  void OnDraw() override;
};
