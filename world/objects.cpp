// Floating objects: creation, drifting, hooking and landing.
#include "world/objects.h"

#include <algorithm>
#include <string>

#include "codecs/game_message.h"
#include "engine/image_list.h"
#include "world/fish.h"
#include "world/game_world.h"
#include "world/level.h"
#include "world/live_table.h"
#include "world/player.h"
#include "world/scenery.h"

namespace {

// Kind 5 lies on the bottom: it never drifts, stops on its last animation frame and is counted in
// BottomObjCount.
constexpr int kBottomKind = 5;
constexpr int kHookedFrame = 4;

}  // namespace

void ForgetObject(GameWorld& world, const TObjcts* object) {
  live_table::Forget(world.ObjTable, world.ObjCount, object);
}

// The table holds at most ten objects, so among 100 identifiers a free one is always found.
std::uint8_t NextObjectId(GameWorld& world) {
  return live_table::NextFreeId(world.ObjIdCounter, 100, world.ObjTable, world.ObjCount);
}

TObjcts* TObjcts::Create(GameWorld& world, int speed, int pos, int kind, int net_id) {
  // Speed 0 is refused only for an announced object, since a spawning side draws its own speed in
  // the constructor.
  const bool local = world.Spawns();
  if (!local && speed == 0 && kind != kBottomKind) return nullptr;
  // There is no picture for an announced kind beyond the five: such a message does not fit.
  if (kind < 0 || kind > kBottomKind) return nullptr;
  return world.Engine().Spawn<TObjcts>(world, speed, pos, kind, net_id);
}

TObjcts::TObjcts(TSprite* parent, GameWorld& world, int speed, int pos, int kind, int net_id)
    : TImageSprite(parent), world_(world) {
  // Random kinds are 1 .. 5, but only 1 .. 4 once more than three bottom objects lie.
  if (kind == 0) kind = world.BottomObjCount > 3 ? world.Random(4) + 1 : world.Random(5) + 1;
  Kind = static_cast<std::uint8_t>(kind);
  Image = &world.GameImage("Obj" + std::to_string(kind));
  Width = Image->Width();
  Height = Image->Height();
  FrameCount = Image->PatternCount();
  SetZ(depth::kObject);
  Level = world.LevelNumber;
  // An integer tenth: with TimeLimit 47, kind 2 takes 4 seconds and kind 4 gives 4.
  const std::int32_t tenth = world.TimeLimit / 10;
  switch (kind) {
    case 1:
      Points = -50;
      TimeEffect = 0;
      break;
    case 2:
      Points = -50;
      TimeEffect = -tenth;
      break;
    case 3:
      Points = 50;
      TimeEffect = 0;
      break;
    case 4:
      Points = 0;
      TimeEffect = tenth;
      break;
    default:
      Points = 100;
      TimeEffect = 0;
      break;
  }
  Hooked = false;
  const bool local = world.Spawns();
  if (local) {
    // Speed 3 .. 9; the object enters just off the left edge moving right, or at 805 moving left
    // with its speed negated.
    int s = world.Random(7) + 3;
    if (world.Random(2) == 1) {
      X = -Width - 5;
    } else {
      X = 805;
      s = -s;
    }
    Speed = static_cast<std::int8_t>(s);
    Y = world.Random(300 - Height) + 230;
    NetId = NextObjectId(world);
  } else {
    X = speed > 0 ? -Width - 5 : 805;
    Speed = static_cast<std::int8_t>(speed);
    Y = pos;
    NetId = static_cast<std::uint8_t>(net_id);
  }
  if (kind == kBottomKind) {
    X = pos != 0 ? pos : world.Random(600) + 50;
    Y = 490;
    Speed = 2;
    ++world.BottomObjCount;
  }
  // Only a spawning side announces, and only objects it made at random (pos 0); the place sent is
  // X for kind 5 and Y otherwise, and the speed goes sign-extended, so -5 travels as 0xFFFFFFFB.
  if (pos == 0 && world.Spawns()) {
    const int where = kind == kBottomKind ? X : Y;
    world.SendLong(game_message::Type::kObjectSpawn, NetId, Kind, static_cast<std::uint16_t>(where),
                   static_cast<std::uint32_t>(static_cast<std::int32_t>(Speed)));
  }
}

void TObjcts::OnMove(int moveCount) {
  if (Level != world_.LevelNumber || (world_.Screen != "Game" && world_.Screen != "ExitGame?")) {
    ForgetObject(world_, this);
    Kill();
    return;
  }
  if (world_.WorldHeld()) return;
  // A hooked object hangs centred on its catcher's hook, 10 above it, keeps its bottom edge above
  // 550, and lands once it rises above row 230.
  if (Hooked) {
    Frame = kHookedFrame;
    const TPlayer* catcher =
        Catcher < world_.PlayerSprites.size() ? world_.PlayerSprites[Catcher] : nullptr;
    if (!catcher || !catcher->Hook) return;
    X = catcher->Hook->X - Width / 2 + 3;
    if (catcher->Hook->Y - 10 + Height < 550) Y = catcher->Hook->Y - 10;
    if (Y < 230) Land();
    return;
  }
  if (X >= 820 || X + Width + 20 <= 0) {
    ForgetObject(world_, this);
    Kill();
    return;
  }
  // 25 / Speed truncates, so a larger value is slower: 3 moves 8 pixels a move, 9 moves 2, -7
  // moves -3.
  if (Kind != kBottomKind) X += 25 / Speed;
  CheckHits();
  const int n = AnimationPeriod(Speed);
  if (n != 0 && moveCount % n == 0) {
    if (Frame < FrameCount - 1) {
      ++Frame;
    } else if (Kind != kBottomKind) {
      Frame = 0;
    }
  }
}

void TObjcts::OnHit(TSprite* other, bool&) {
  TKruk* hook = TKruk::Rising(other);
  if (!hook || Hooked) return;
  Hooked = true;
  hook->TakeCatch(world_, game_message::Type::kObjectHooked, NetId, Points);
  Catcher = hook->Owner;
}

// Only OnMove calls this, after finding the catcher and its hook, so the table entry is not null
// here.
void TObjcts::Land() {
  TPlayer* catcher = world_.PlayerSprites[Catcher];
  world_.CatchPopupY = static_cast<std::uint16_t>(catcher->Float->Y);
  if (Level == world_.LevelNumber) world_.CatchPopupActive = true;
  world_.CatchPopupSound = true;
  catcher->AddScore(Points);
  // A time gain stops at the limit: 43 left of 45 plus a gain of 4 gives 45.
  world_.TimeLeft = AddLevelTime(world_.TimeLeft, world_.TimeLimit, TimeEffect);
  ForgetObject(world_, this);
  if (Kind == kBottomKind && world_.BottomObjCount > 0) --world_.BottomObjCount;
  Kill();
}
