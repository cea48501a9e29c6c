// Fish: creation, swimming, hooking, hanging and landing.
#include "world/fish.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "codecs/game_message.h"
#include "engine/image_list.h"
#include "world/game_world.h"
#include "world/level.h"
#include "world/live_table.h"
#include "world/player.h"
#include "world/scenery.h"

namespace {

// A hanging fish whose Y rises above this line is landed, in OnDraw.
constexpr int kSurfaceY = 230;
// A hanging fish stops following its hook downward once its lower edge would reach this line.
constexpr int kBottomLimit = 550;

// The hanging tilt is looked up in a table of 256 steps per turn, as the angle is stored.
const std::array<double, 256>& CosTable() {
  // The table is built once, on the first call. Entry i is the cosine of i/256 of a full turn.
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = std::cos(i * 2 * std::numbers::pi / 256);
    return t;
  }();
  return table;
}

std::string FishImageName(int kind, char side) { return "Fish" + std::to_string(kind) + side; }

}  // namespace

// Draws d in 1..TargetCount and takes that target's kind, or 0 for d above 10. If d is above 5,
// there is an even chance to draw again, and then another for a d above 8. High entries are
// therefore drawn less often than low ones.
int ChooseFishKind(const GameState& state, const std::function<int(int)>& random) {
  auto pick = [&](int& d) {
    d = random(state.TargetCount) + 1;
    return d <= 10 ? static_cast<int>(state.CatchTargets[d].Kind) : 0;
  };
  int d = 0;
  int kind = pick(d);
  if (d > 5 && random(2) == 0) kind = pick(d);
  if (d > 8 && random(2) == 0) kind = pick(d);
  return kind;
}

void ForgetFish(GameWorld& world, const TFish* fish) {
  live_table::Forget(world.FishTable, world.FishCount, fish);
}

std::uint8_t NextFishId(GameWorld& world) {
  return live_table::NextFreeId(world.FishIdCounter, 10, world.FishTable, world.FishCount);
}

// Rounds speed × 20 / 14: speed 7 gives 10, and speed -3 gives -4. Speed 0 gives 0, which OnMove
// treats as no animation.
int AnimationPeriod(int speed) { return static_cast<int>(std::lround(speed * 20 / 14.0)); }

TFish* TFish::Create(GameWorld& world, int speed, int y, int kind, int net_id) {
  const bool local = world.Spawns();
  // This check covers only the announced path. A locally made fish gets a speed magnitude of 3 to
  // 9, which is never 0.
  if (!local && speed == 0) return nullptr;
  return world.Engine().Spawn<TFish>(world, speed, y, kind, net_id);
}

TFish::TFish(TSprite* parent, GameWorld& world, int speed, int y, int kind, int net_id)
    : TImageSprite(parent), world_(world) {
  auto random = [&world](int n) { return world.Random(n); };
  if (kind == 0) kind = ChooseFishKind(world, random);
  if (kind < 1 || kind > 10) {
    kind = world.Random(10) + 1;
    world.CatchTargets[1].Kind = 1;
    world.CatchTargets[1].Count = 3;
  }
  Kind = static_cast<std::uint8_t>(kind);
  FromRight = true;
  const TPictureCollectionItem& right = world.GameImage(FishImageName(kind, 'R'));
  char side = 'R';
  const bool local = world.Spawns();
  if (local) {
    // When coming from the left the fish starts just off screen and moves right. From the right it
    // starts at 805 with its speed negated, so s = 5 becomes Speed -5.
    int s = world.Random(7) + 3;
    if (world.Random(2) == 1) {
      FromRight = false;
      side = 'L';
      X = -right.Width() - 5;
    } else {
      X = 805;
      s = -s;
    }
    Speed = static_cast<std::int8_t>(s);
    // The right-facing picture's height limits the band. With a height of 40 the fish gets Y in
    // 230..489.
    Y = world.Random(300 - right.Height()) + 230;
    NetId = NextFishId(world);
  } else {
    // On the receiving side, the direction follows the sign of the announced speed.
    if (speed > 0) {
      FromRight = false;
      side = 'L';
      X = -right.Width() - 5;
    } else {
      X = 805;
    }
    Speed = static_cast<std::int8_t>(speed);
    Y = y;
    NetId = static_cast<std::uint8_t>(net_id);
  }
  Image = &world.GameImage(FishImageName(kind, side));
  Width = Image->Width();
  Height = Image->Height();
  FrameCount = Image->PatternCount();
  FrameSpeed = 0;
  DelayCount = 0;
  Points = GameState::FishPoints[kind];
  FrameDelay = kFishFrameDelay[kind];
  Hooked = false;
  PenaltyCatch = false;
  Angle = 0;
  TimeBonus = 0.5;
  Level = world.LevelNumber;
  SetZ(depth::kFish);
  // Kind 8 always swims at Y 500. This Y is set before the announcement, so peers get 500 as well.
  if (Kind == 8) Y = 500;
  // In a match only the spawning peer announces the fish. A negative speed is sent sign-extended
  // to 32 bits.
  if (world.SinglePlayer == 0 && world.Spawns()) {
    world.SendLong(game_message::Type::kFishSpawn, NetId, Kind, static_cast<std::uint16_t>(Y),
                   static_cast<std::uint32_t>(static_cast<std::int32_t>(Speed)));
  }
}

bool TFish::InBiteZone(int hx, int hy) const {
  // The hook's test point is offset from (hx, hy). For a fish from the left with X 100 and Width
  // 120, hx + 3 must fall in 155..220. For a fish from the right the range shifts 55 to the left,
  // to 100..165.
  const int e = FromRight ? 55 : 0;
  return X + 55 - e <= hx + 3 && hx + 3 <= X + Width - e && Y <= hy + 17 && hy + 14 <= Y + Height;
}

void TFish::OnMove(int moveCount) {
  // Before Kill the fish leaves FishTable, so the table keeps only live fish. This also clears out
  // fish left over from an earlier level.
  if ((world_.Screen != "Game" && world_.Screen != "ExitGame?") || Level != world_.LevelNumber) {
    ForgetFish(world_, this);
    Kill();
    return;
  }
  if (world_.WorldHeld()) return;
  if (!Hooked) {
    // The fish leaves once it is 20 px past either edge.
    if (X >= 820 || X + Width + 20 <= 0) {
      ForgetFish(world_, this);
      Kill();
      return;
    }
    // This is integer division: speed 3 moves 6 px per step, while speeds 7 and 9 both move 2.
    X += 20 / Speed;
    TPlayer* local = world_.PlayerSprites[world_.LocalIndex];
    // Catches are tested only while the local hook is pulling. A kind-10 fish in the bite zone is
    // taken as a penalty catch, and everything else is left to the collision check.
    if (local && local->Hook && local->Hook->Pulling) {
      if (Kind == 10 && InBiteZone(local->Hook->X, local->Hook->Y)) {
        local->HasCatch = true;
        // The popup shows -50. Land then subtracts 50 from the score through PenaltyCatch.
        world_.CatchPopupPoints -= 50;
        Hooked = true;
        PenaltyCatch = true;
        Angle = static_cast<std::int8_t>(world_.Random(10) + 60);
        Catcher = local->Number;
        // Peers must see this fish taken too, as for any other catch.
        world_.SendShort(game_message::Type::kFishHooked, NetId);
      } else {
        PenaltyCatch = false;
        CheckHits();
      }
    }
  }
  const int n = AnimationPeriod(Speed);
  // Frame 0 is held until DelayCount reaches FrameDelay, then one frame advances per period. After
  // the last frame both reset. With FrameDelay 2, frame 0 lasts three periods.
  if (n != 0 && moveCount % n == 0 && !Hooked) {
    if (Frame < FrameCount - 1) {
      if (DelayCount == FrameDelay) {
        ++Frame;
      } else {
        Frame = 0;
        ++DelayCount;
      }
    } else {
      DelayCount = 0;
      Frame = 0;
    }
  }
}

void TFish::OnHit(TSprite* other, bool&) {
  // Only a rising hook takes a fish. Once Hooked, any later hit is ignored, so a fish is taken
  // only once.
  TKruk* hook = TKruk::Rising(other);
  if (!hook || Hooked) return;
  Hooked = true;
  hook->TakeCatch(world_, game_message::Type::kFishHooked, NetId, Points);
  Catcher = hook->Owner;
  // Angles use 256 steps per turn: kind 9 tilts 0 to -9 steps, and the other kinds -60 to -69.
  Angle = static_cast<std::int8_t>(Kind == 9 ? -world_.Random(10) : -(world_.Random(10) + 60));
}

void TFish::OnDraw() {
  platform::DrawSurface* surface = Engine() ? Engine()->Surface() : nullptr;
  if (!surface || !Image) return;
  // If the catcher is out of range or has no hook, the fish is drawn unrotated where it is.
  const TPlayer* catcher =
      Catcher < world_.PlayerSprites.size() ? world_.PlayerSprites[Catcher] : nullptr;
  if (!Hooked || !catcher || !catcher->Hook) {
    Image->Draw(*surface, X, Y, Frame);
    return;
  }
  const TKruk& hook = *catcher->Hook;
  X = hook.X;
  if (Kind == 9) {
    if (hook.Y + Height - 10 < kBottomLimit) Y = hook.Y - 30;
  } else if (hook.Y + Width - 10 < kBottomLimit) {
    Y = hook.Y;
  }
  // The signed Angle becomes a table index, so -60 gives 196. Adding 192 steps (three quarters of
  // a turn) to an angle turns its cosine into its sine.
  const std::uint8_t a = static_cast<std::uint8_t>(Angle);
  const double cos_a = CosTable()[a];
  const double sin_a = CosTable()[static_cast<std::uint8_t>(a + 192)];
  const int dx = static_cast<int>(std::nearbyint(X + cos_a));
  const int dy = static_cast<int>(std::nearbyint(Y + Height / 2 + sin_a));
  Image->DrawRotate(*surface, dx, dy, Width, Height, 0, 0.5, 0.5, FromRight ? -Angle : Angle);
  // The fish is landed once the hook has lifted it above the surface line.
  if (Y < kSurfaceY) Land();
}

void TFish::Land() {
  ForgetFish(world_, this);
  TPlayer* catcher = world_.PlayerSprites[Catcher];
  // Only the catcher's own game counts the score, time and targets. Other peers only remove the
  // sprite.
  if (Catcher == world_.LocalIndex && catcher) {
    world_.CatchPopupY = static_cast<std::uint16_t>(catcher->Float->Y);
    if (Level == world_.LevelNumber) world_.CatchPopupActive = true;
    world_.CatchPopupSound = true;
    catcher->AddScore(PenaltyCatch ? -50 : Points);
    // The fish's TimeBonus of 0.5 s is added, capped at the level's limit.
    world_.TimeLeft = AddLevelTime(world_.TimeLeft, world_.TimeLimit, TimeBonus);
    // Every target entry of this kind counts down by one, and each entry that reaches 0 adds one
    // to TargetsDone.
    for (int i = 1; i <= world_.TargetCount && i <= 10; ++i) {
      CatchTarget& target = world_.CatchTargets[i];
      if (target.Kind == Kind && target.Count > 0 && Level == world_.LevelNumber) {
        if (--target.Count == 0) ++world_.TargetsDone;
      }
    }
    // When all targets are met, single player turns the time left into points, while a match
    // starts the next level with reason 5.
    if (world_.TargetsDone >= world_.TargetCount) {
      world_.StopAllWaves();
      if (world_.SinglePlayer == 1) {
        world_.CountTimeBonus();
      } else {
        world_.NextLevel(5);
      }
    }
  }
  Kill();
}
