// Background, seaweed, wave and bubbles.
#include "world/scenery.h"

#include "engine/image_list.h"
#include "world/game_world.h"

namespace {

void SizeFromImage(TImageSprite& s) {
  s.Width = s.Image->Width();
  s.Height = s.Image->Height();
}

}  // namespace

TVodorosl::TVodorosl(TSprite* parent, GameWorld& world, int x, int y, const char* image_name)
    : TImageSprite(parent), world_(world) {
  Image = &world.GameImage(image_name);
  SizeFromImage(*this);
  X = x;
  Y = y;
  SetZ(depth::kWeed);
  FrameCount = Image->PatternCount();
  // Each weed waits 10 .. 14 moves between frames.
  FrameStep = static_cast<std::uint8_t>(world.Random(5) + 10);
}

void TVodorosl::OnMove(int moveCount) {
  if (world_.WorldHeld()) return;
  if (moveCount % FrameStep != 0) return;
  // After the last frame the sway starts again from the first.
  Frame = Frame + 1 < FrameCount ? Frame + 1 : 0;
}

TFon::TFon(TSprite* parent, GameWorld& world, int kind) : TImageSprite(parent) {
  Image = &world.MenuImage(kind);
  SizeFromImage(*this);
  SetZ(depth::kBackground);
  // The menu background has no weeds and leaves BackgroundNumber as it was.
  if (kind == 0) return;
  world.BackgroundNumber = static_cast<std::uint8_t>(kind);
  auto weed = [&](int x, int y, const char* name) {
    return parent->Spawn<TVodorosl>(world, x, y, name);
  };
  // The creation order matters: each weed draws a random sway step.
  switch (kind) {
    // Kinds 1 and 2 share the tall weed at (-200, 0); any kind other than 1 or 2 takes the third
    // layout.
    case 1:
      Weed3 = weed(-200, 0, "Vodorosl2");
      Weed1 = weed(78, 305, "Vodorosl1");
      Weed2 = weed(590, 312, "Vodorosl1");
      break;
    case 2:
      Weed3 = weed(-200, 0, "Vodorosl2");
      Weed1 = weed(622, 313, "Vodorosl1");
      Weed2 = weed(376, 417, "Vodorosl2");
      break;
    default:
      Weed1 = weed(179, 311, "Vodorosl1");
      Weed2 = weed(600, 314, "Vodorosl1");
      Weed3 = weed(321, 420, "Vodorosl2");
      break;
  }
}

// Weeds are the background's siblings, so they are killed here and the pointers cleared.
void TFon::KillWithWeeds() {
  for (TVodorosl* w : {Weed1, Weed2, Weed3}) {
    if (w) w->Kill();
  }
  Weed1 = Weed2 = Weed3 = nullptr;
  Kill();
}

TVolna::TVolna(TSprite* parent, GameWorld& world) : TImageSprite(parent), world_(world) {
  Image = &world.GameImage("Volna");
  SizeFromImage(*this);
  X = -1;
  Y = 183;
  SetZ(depth::kFront);
}

void TVolna::OnMove(int) {
  if (world_.WorldHeld()) return;
  // The wave slides one pixel a move between X -1 and -100 and back, a cycle of 198 moves.
  if (X == -1) Dir = -1;
  if (X == -100) Dir = 1;
  X += Dir;
}

TPuzir::TPuzir(TSprite* parent, GameWorld& world) : TImageSprite(parent), world_(world) {
  Image = &world.GameImage(world.Random(2) == 0 ? "Puzir" : "Puziri");
  SizeFromImage(*this);
  // Start X 20 .. 779 at row 500; Swing 3 .. 9 pixels either side of CenterX, Rise 1 .. 3 pixels a
  // move.
  X = world.Random(760) + 20;
  Y = 500;
  SetZ(depth::kBubble);
  CenterX = static_cast<std::uint16_t>(X);
  Swing = static_cast<std::uint8_t>(world.Random(7) + 3);
  Dir = 1;
  Rise = static_cast<std::uint8_t>(world.Random(3) + 1);
}

void TPuzir::OnMove(int) {
  // Any screen but "Game", including "ExitGame?", removes the bubble.
  if (world_.Screen != "Game") {
    Kill();
    return;
  }
  if (world_.WorldHeld()) return;
  if (X >= CenterX + Swing) {
    Dir = -1;
  } else if (X <= CenterX - Swing) {
    Dir = 1;
  }
  X += Dir;
  Y -= Rise;
  // It dies at the water line: with Rise 2 from row 500 that is after 138 moves.
  if (Y <= 225) Kill();
}
