// Floating objects: creation, drifting, hooking and landing.
#include "world/objects.h"

#include <algorithm>
#include <string>

#include "app/form.h"
#include "codecs/game_message.h"
#include "engine/image_list.h"
#include "world/fish.h"
#include "world/level.h"
#include "world/live_table.h"
#include "world/player.h"
#include "world/scenery.h"

namespace {

constexpr int kBottomKind = 5;
constexpr int kHookedFrame = 4;

}  // namespace

void ForgetObject(TForm1& form, const TObjcts* object) {
  live_table::Forget(form.ObjTable, form.ObjCount, object);
}

std::uint8_t NextObjectId(TForm1& form) {
  return live_table::NextFreeId(form.ObjIdCounter, 100, form.ObjTable, form.ObjCount);
}

TObjcts* TObjcts::Create(TForm1& form, int speed, int pos, int kind, int net_id) {
  const bool local = form.Spawns();
  if (!local && speed == 0 && kind != kBottomKind) return nullptr;
  // There is no picture for an announced kind beyond the five: such a message does not fit.
  if (kind < 0 || kind > kBottomKind) return nullptr;
  return form.Engine().Spawn<TObjcts>(form, speed, pos, kind, net_id);
}

TObjcts::TObjcts(TSprite* parent, TForm1& form, int speed, int pos, int kind, int net_id)
    : TImageSprite(parent), form_(form) {
  if (kind == 0) kind = form.BottomObjCount > 3 ? form.Random(4) + 1 : form.Random(5) + 1;
  Kind = static_cast<std::uint8_t>(kind);
  Image = &form.GameImgs->Find("Obj" + std::to_string(kind));
  Width = Image->Width();
  Height = Image->Height();
  FrameCount = Image->PatternCount();
  SetZ(depth::kObject);
  Level = form.LevelNumber;
  const std::int32_t tenth = form.TimeLimit / 10;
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
  const bool local = form.Spawns();
  if (local) {
    int s = form.Random(7) + 3;
    if (form.Random(2) == 1) {
      X = -Width - 5;
    } else {
      X = 805;
      s = -s;
    }
    Speed = static_cast<std::int8_t>(s);
    Y = form.Random(300 - Height) + 230;
    NetId = NextObjectId(form);
  } else {
    X = speed > 0 ? -Width - 5 : 805;
    Speed = static_cast<std::int8_t>(speed);
    Y = pos;
    NetId = static_cast<std::uint8_t>(net_id);
  }
  if (kind == kBottomKind) {
    X = pos != 0 ? pos : form.Random(600) + 50;
    Y = 490;
    Speed = 2;
    ++form.BottomObjCount;
  }
  if (pos == 0 && form.Spawns()) {
    const int where = kind == kBottomKind ? X : Y;
    form.SendLong(game_message::Type::kObjectSpawn, NetId, Kind, static_cast<std::uint16_t>(where),
                  static_cast<std::uint32_t>(static_cast<std::int32_t>(Speed)));
  }
}

void TObjcts::OnMove(int moveCount) {
  if (Level != form_.LevelNumber || (form_.Screen != "Game" && form_.Screen != "ExitGame?")) {
    ForgetObject(form_, this);
    Kill();
    return;
  }
  if (form_.Timer2.Enabled()) return;
  if (Hooked) {
    Frame = kHookedFrame;
    const TPlayer* catcher =
        Catcher < form_.PlayerSprites.size() ? form_.PlayerSprites[Catcher] : nullptr;
    if (!catcher || !catcher->Hook) return;
    X = catcher->Hook->X - Width / 2 + 3;
    if (catcher->Hook->Y - 10 + Height < 550) Y = catcher->Hook->Y - 10;
    if (Y < 230) Land();
    return;
  }
  if (X >= 820 || X + Width + 20 <= 0) {
    ForgetObject(form_, this);
    Kill();
    return;
  }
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
  hook->TakeCatch(form_, game_message::Type::kObjectHooked, NetId, Points);
  Catcher = hook->Owner;
}

void TObjcts::Land() {
  TPlayer* catcher = form_.PlayerSprites[Catcher];
  form_.CatchPopupY = static_cast<std::uint16_t>(catcher->Float->Y);
  if (Level == form_.LevelNumber) form_.CatchPopupActive = true;
  form_.CatchPopupSound = true;
  catcher->AddScore(Points);
  form_.TimeLeft = AddLevelTime(form_.TimeLeft, form_.TimeLimit, TimeEffect);
  ForgetObject(form_, this);
  if (Kind == kBottomKind && form_.BottomObjCount > 0) --form_.BottomObjCount;
  Kill();
}
