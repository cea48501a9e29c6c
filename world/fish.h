// Fish: they swim across the water, are hooked by a rising hook, hang from it and are landed
// at the surface, where the catcher's score, the level time and the targets change.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "engine/sprite.h"

class GameWorld;
class TFish;
struct GameState;

// Extra animation ticks on frame 0 for each kind (index 1 .. 10).
inline constexpr std::array<std::uint8_t, 11> kFishFrameDelay = {0, 2, 2, 2, 2, 2, 1, 1, 0, 2, 0};

// The kind of a fish made at random: a target kind, favouring the first target entries.
int ChooseFishKind(const GameState& state, const std::function<int(int)>& random);

// Frames between animation steps for a swimming speed (negative for negative speeds).
int AnimationPeriod(int speed);

// FishTable holds the live fish only, in entries 1 .. FishCount: a fish that is landed, swims
// away or is killed leaves its entry and the ones after it close up.
void ForgetFish(GameWorld& world, const TFish* fish);

// The identifier a new fish gets: the next in the cycle 1 .. 10 that no live fish holds, so a
// hook message always reaches the fish it names, whoever numbered the others.
std::uint8_t NextFishId(GameWorld& world);

class TFish : public TImageSprite {
 public:
  // All arguments 0 make a fish at random; otherwise a client recreates a fish the host
  // announced. Returns nullptr (and creates nothing) for an announced speed of 0, which would
  // leave the fish without a swimming step.
  static TFish* Create(GameWorld& world, int speed, int y, int kind, int net_id);

  TFish(TSprite* parent, GameWorld& world, int speed, int y, int kind, int net_id);

  std::uint8_t NetId = 0;
  std::uint8_t Catcher = 0;
  std::int8_t Angle = 0;
  std::uint8_t FrameDelay = 0;
  std::uint8_t DelayCount = 0;
  std::int8_t Speed = 0;
  bool Hooked = false;
  bool FromRight = true;
  std::uint8_t Points = 0;
  double TimeBonus = 0.5;
  std::uint8_t Kind = 1;
  bool PenaltyCatch = false;
  std::uint16_t Level = 0;

  // Whether a hook at (hx, hy) is in the bite zone of a kind-10 fish: all but its tail end.
  bool InBiteZone(int hx, int hy) const;

  void OnHit(TSprite* other, bool& done) override;
  void OnDraw() override;
  void OnMove(int moveCount) override;

 private:
  void Land();
  GameWorld& world_;
};
