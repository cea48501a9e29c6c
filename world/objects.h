// Floating objects: four kinds drift across the water, the fifth lies on the bottom. Any rising
// hook picks them up; landed, they change the catcher's score and the level's time.
#pragma once

#include <cstdint>

#include "engine/sprite.h"

class GameWorld;
class TObjcts;

// ObjTable holds the live objects only, in entries 1 .. ObjCount (as FishTable does fish).
void ForgetObject(GameWorld& world, const TObjcts* object);

// The next identifier in the cycle 1 .. 100 that no live object holds.
std::uint8_t NextObjectId(GameWorld& world);

class TObjcts : public TImageSprite {
 public:
  // All arguments 0 make an object at random; otherwise a client recreates one the host
  // announced (pos is the Y, for kind 5 the X). Returns nullptr (and creates nothing) for an
  // announced drifting object with speed 0, which could never take a drift step, and for an
  // announced kind beyond the five.
  static TObjcts* Create(GameWorld& world, int speed, int pos, int kind, int net_id);

  TObjcts(TSprite* parent, GameWorld& world, int speed, int pos, int kind, int net_id);

  std::int8_t Speed = 0;
  bool Hooked = false;
  std::int32_t TimeEffect = 0;
  std::int32_t Points = 0;
  std::uint16_t Level = 0;
  std::uint8_t Kind = 1;
  std::uint8_t NetId = 0;
  std::uint8_t Catcher = 0;

  void OnHit(TSprite* other, bool& done) override;
  void OnMove(int moveCount) override;

 private:
  void Land();
  GameWorld& world_;
};
