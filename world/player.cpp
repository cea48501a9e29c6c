// The player's boat and tackle.
#include "world/player.h"

#include "codecs/cp1251.h"
#include "engine/image_list.h"
#include "engine/input.h"
#include "world/game_world.h"
#include "world/scenery.h"

namespace {

// Hook depth at rest; reeling ends once the hook is back at or above it.
constexpr int kHookRest = 225;
constexpr int kHookStep = 6;
constexpr int kBoatStep = 6;

void SizeFromImage(TImageSprite& s) {
  s.Width = s.Image->Width();
  s.Height = s.Image->Height();
}

}  // namespace

TUdochka::TUdochka(TSprite* parent, GameWorld& world) : TImageSprite(parent) {
  Image = &world.GameImage("Udochka");
  SizeFromImage(*this);
  X = 269;
  Y = 117;
  FrameCount = Image->PatternCount();
  SetZ(depth::kFront);
}

// Rod frames: 0 at rest, 1 while reeling, 2 while reeling with a catch, as Steer sets them.
void TUdochka::OnDraw() {
  if (Image && Engine() && Engine()->Surface()) Image->Draw(*Engine()->Surface(), X, Y, Frame);
}

TLeska::TLeska(TSprite* parent, GameWorld& world) : TImageSprite(parent) {
  Image = &world.GameImage("Leska");
  Width = Image->Width();
  Height = 1;
  X = 262;
  Y = 223;
  SetZ(depth::kTackle);
}

// Frame 0 is stretched from Y down to Bottom, so the line lengthens with the hook's depth.
void TLeska::OnDraw() {
  if (Image && Engine() && Engine()->Surface()) {
    Image->StretchDraw(*Engine()->Surface(), {X, Y, X + Width, Bottom}, 0);
  }
}

TKruk::TKruk(TSprite* parent, GameWorld& world) : TImageSprite(parent) {
  Image = &world.GameImage("Kruk");
  SizeFromImage(*this);
  X = 262;
  Y = kHookRest;
  SetZ(depth::kTackle);
}

TPlayer::TPlayer(TSprite* parent, GameWorld& world, int number, const std::string& session_name)
    : TImageSprite(parent), world_(world) {
  Image = &world.GameImage("Player");
  SizeFromImage(*this);
  X = 262;
  Y = 80;
  SetZ(depth::kFish);
  Reeling = false;
  SetPlainScore(0);
  Ready = 0;
  Number = static_cast<std::uint8_t>(number);
  // In a match each player starts hidden and the name is cut to 8 single-byte characters.
  if (world.SinglePlayer == 0) {
    Visible = false;
    DisplayName = session_name.substr(0, 8);
  }
  // The name is measured in the font it is drawn in, then the surface's font is restored; with
  // Width 100 and a name 40 wide the offset is 55.
  platform::DrawSurface& surface = world.Surface();
  const platform::FontStyle saved = surface.Font();
  platform::FontStyle font = saved;
  font.name = "Comic Sans MS";
  font.size = 14;
  font.bold = false;
  surface.SetFont(font);
  NameOffsetX = Width / 2 - surface.TextWidth(cp1251::ToUtf8(DisplayName)) / 2 + 25;
  surface.SetFont(saved);

  // Tackle is spawned on the parent as the boat's siblings, so KillAll kills each piece itself.
  Rod = parent->Spawn<TUdochka>(world);
  Float = parent->Spawn<TImageSprite>();
  Float->Image = &world.GameImage("Poplavok");
  SizeFromImage(*Float);
  Float->X = Rod->X - 7;
  Float->Y = Rod->Y + 54;
  Float->SetZ(depth::kFloat);
  Line = parent->Spawn<TLeska>(world);
  Line->X = Float->X;
  Hook = parent->Spawn<TKruk>(world);
  Hook->X = Line->X;
  Hook->Owner = Number;
  Line->Bottom = Hook->Y;
  for (TSprite* s : {static_cast<TSprite*>(Rod), static_cast<TSprite*>(Float),
                     static_cast<TSprite*>(Hook), static_cast<TSprite*>(Line)}) {
    s->Visible = false;
  }
}

std::int32_t TPlayer::PlainScore() const {
  return static_cast<std::int32_t>(UnmaskScore(static_cast<std::uint32_t>(Score)));
}

// Adding unsigned wraps instead of overflowing; a plain 30 plus -50 gives -20.
void TPlayer::AddScore(std::int32_t delta) {
  const std::uint32_t plain = UnmaskScore(static_cast<std::uint32_t>(Score));
  SetPlainScore(static_cast<std::int32_t>(plain + static_cast<std::uint32_t>(delta)));
}

void TPlayer::SetPlainScore(std::int32_t plain) {
  Score = static_cast<std::int32_t>(MaskScore(static_cast<std::uint32_t>(plain)));
}

void TPlayer::KillAll() {
  if (Rod) Rod->Kill();
  if (Float) Float->Kill();
  if (Line) Line->Kill();
  if (Hook) Hook->Kill();
  Kill();
  // The table must not keep a sprite the next purge frees.
  if (Number < world_.PlayerSprites.size() && world_.PlayerSprites[Number] == this) {
    world_.PlayerSprites[Number] = nullptr;
  }
}

void TPlayer::OnMove(int) {
  // Leaving for the menu kills boat and tackle once; the Dying test stops a repeat.
  if (world_.Screen == "Menu" && !Dying()) KillAll();
  for (TSprite* s : {static_cast<TSprite*>(Rod), static_cast<TSprite*>(Float),
                     static_cast<TSprite*>(Hook), static_cast<TSprite*>(Line)}) {
    s->Visible = Visible;
  }
  if (world_.WorldHeld()) return;
  if (Number == world_.LocalIndex) Steer();
  // Every player's last position is recorded, but only the local one announces it, and only after
  // boat or hook moved.
  if (world_.SinglePlayer == 0 && (Hook->Y != SentDepth || X != SentX)) {
    SentX = X;
    SentDepth = Hook->Y;
    if (Number == world_.LocalIndex) {
      world_.SendPosition(static_cast<std::uint16_t>(X), static_cast<std::uint16_t>(Hook->Y));
    }
  }
}

void TPlayer::Steer() {
  const TDXInput& input = world_.Input();
  // A mouse step request is used up by one step; at the edges, X 50 or 770 minus half the width,
  // it stays pending.
  if ((input.Has(TDXInputState::isLeft) || world_.MouseMovingLeft) && X > 50) {
    X -= kBoatStep;
    world_.MouseMovingLeft = false;
  }
  if ((input.Has(TDXInputState::isRight) || world_.MouseMovingRight) && X < 770 - Width / 2) {
    X += kBoatStep;
    world_.MouseMovingRight = false;
  }
  // Lowering clears Pulling, so a sinking hook catches nothing; while Reeling, holding down only
  // halts the hook. Steps of 6 from 225 stop at 525, the first depth not below 520.
  if (input.Has(TDXInputState::isDown) || world_.MouseHeld) {
    Hook->Pulling = false;
    if (world_.SoundOn == 1) world_.StopWave("Up");
    if (Hook->Y < 520 && !Reeling) Hook->Y += kHookStep;
  } else if (Hook->Y > kHookRest) {
    Rod->Frame = HasCatch ? 2 : 1;
    if (world_.SoundOn == 1 && !Hook->Pulling) world_.PlayWave("Up");
    Hook->Y -= kHookStep;
    Hook->Pulling = true;
    Reeling = true;
    if (Hook->Y <= kHookRest) {
      Rod->Frame = 0;
      HasCatch = false;
      Reeling = false;
      Hook->Pulling = false;
      if (world_.SoundOn == 1) world_.StopWave("Up");
    }
  }
  AttachTackle();
}

// Float and hook share the boat's X, and the line ends at the hook's depth.
void TPlayer::AttachTackle() {
  Rod->X = X + 7;
  Float->X = X;
  Float->Y = Rod->Y + 54;
  Hook->X = X;
  Line->X = X;
  Line->Bottom = Hook->Y;
}

TKruk* TKruk::Rising(TSprite* other) {
  auto* hook = dynamic_cast<TKruk*>(other);
  return hook && hook->Pulling ? hook : nullptr;
}

// The owner is marked as holding a catch on every side, but only the owner's own side announces it
// and adds its points to the popup.
void TKruk::TakeCatch(GameWorld& world, game_message::ShortType message, std::uint8_t net_id,
                      int points) {
  if (Owner < world.PlayerSprites.size()) {
    if (TPlayer* owner = world.PlayerSprites[Owner]) owner->HasCatch = true;
  }
  if (Owner == world.LocalIndex) {
    world.SendShort(message, net_id);
    world.CatchPopupPoints += points;
  }
}
