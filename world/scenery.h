// The scenery around the fishing: background with seaweed, the wave on the water line and the
// bubbles. None of it takes part in the rules; while the world stands still none of it moves.
#pragma once

#include <cstdint>

#include "engine/sprite.h"

class GameWorld;

// Depths of the game scene, back to front.
namespace depth {
constexpr int kBackground = -10;
constexpr int kBubble = -6;
constexpr int kWeed = -5;
constexpr int kTackle = -4;  // line and hook
constexpr int kObject = -2;
constexpr int kFish = -1;  // also players, target icons and the time bar's filling
constexpr int kFront = 0;  // wave, rods, the time bar's frame
constexpr int kFloat = 1;
constexpr int kPanel = 10;
}  // namespace depth

class TVodorosl : public TImageSprite {
 public:
  TVodorosl(TSprite* parent, GameWorld& world, int x, int y, const char* image_name);
  // Sways one frame on every FrameStep-th frame of the game, so weeds drift out of step.
  std::uint8_t FrameStep = 10;
  void OnMove(int moveCount) override;

 private:
  GameWorld& world_;
};

class TFon : public TImageSprite {
 public:
  // Kind 0 is the menu background; kinds 1 .. 3 the game backgrounds with their weeds.
  TFon(TSprite* parent, GameWorld& world, int kind);
  TVodorosl* Weed1 = nullptr;
  TVodorosl* Weed2 = nullptr;
  TVodorosl* Weed3 = nullptr;
  void KillWithWeeds();
};

class TVolna : public TImageSprite {
 public:
  TVolna(TSprite* parent, GameWorld& world);
  std::int8_t Dir = -1;
  void OnMove(int moveCount) override;

 private:
  GameWorld& world_;
};

class TPuzir : public TImageSprite {
 public:
  TPuzir(TSprite* parent, GameWorld& world);
  std::uint8_t Swing = 3;
  std::uint16_t CenterX = 0;
  std::int8_t Dir = 1;
  std::uint8_t Rise = 1;
  void OnMove(int moveCount) override;

 private:
  GameWorld& world_;
};
