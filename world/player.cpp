// The player's boat and tackle.
#include "world/player.h"

#include "app/form.h"
#include "codecs/cp1251.h"
#include "engine/image_list.h"
#include "engine/input.h"
#include "world/scenery.h"

namespace {

constexpr int kHookRest = 225;
constexpr int kHookStep = 6;
constexpr int kBoatStep = 6;

void SizeFromImage(TImageSprite& s) {
  s.Width = s.Image->Width();
  s.Height = s.Image->Height();
}

}  // namespace

TUdochka::TUdochka(TSprite* parent, TForm1& form) : TImageSprite(parent) {
  Image = &form.GameImgs->Find("Udochka");
  SizeFromImage(*this);
  X = 269;
  Y = 117;
  FrameCount = Image->PatternCount();
  SetZ(depth::kFront);
}

void TUdochka::OnDraw() {
  if (Image && Engine() && Engine()->Surface()) Image->Draw(*Engine()->Surface(), X, Y, Frame);
}

TLeska::TLeska(TSprite* parent, TForm1& form) : TImageSprite(parent) {
  Image = &form.GameImgs->Find("Leska");
  Width = Image->Width();
  Height = 1;
  X = 262;
  Y = 223;
  SetZ(depth::kTackle);
}

void TLeska::OnDraw() {
  if (Image && Engine() && Engine()->Surface()) {
    Image->StretchDraw(*Engine()->Surface(), {X, Y, X + Width, Bottom}, 0);
  }
}

TKruk::TKruk(TSprite* parent, TForm1& form) : TImageSprite(parent) {
  Image = &form.GameImgs->Find("Kruk");
  SizeFromImage(*this);
  X = 262;
  Y = kHookRest;
  SetZ(depth::kTackle);
}

TPlayer::TPlayer(TSprite* parent, TForm1& form, int number, const std::string& session_name)
    : TImageSprite(parent), form_(form) {
  Image = &form.GameImgs->Find("Player");
  SizeFromImage(*this);
  X = 262;
  Y = 80;
  SetZ(depth::kFish);
  Reeling = false;
  SetPlainScore(0);
  Ready = 0;
  Number = static_cast<std::uint8_t>(number);
  if (form.SinglePlayer == 0) {
    Visible = false;
    DisplayName = session_name.substr(0, 8);
  }
  platform::DrawSurface& surface = form.DXDraw1.Surface();
  const platform::FontSpec saved = surface.Font();
  platform::FontSpec font = saved;
  font.name = "Comic Sans MS";
  font.size = 14;
  font.bold = false;
  surface.SetFont(font);
  NameOffsetX = Width / 2 - surface.TextWidth(cp1251::ToUtf8(DisplayName)) / 2 + 25;
  surface.SetFont(saved);

  Rod = parent->Spawn<TUdochka>(form);
  Float = parent->Spawn<TImageSprite>();
  Float->Image = &form.GameImgs->Find("Poplavok");
  SizeFromImage(*Float);
  Float->X = Rod->X - 7;
  Float->Y = Rod->Y + 54;
  Float->SetZ(depth::kFloat);
  Line = parent->Spawn<TLeska>(form);
  Line->X = Float->X;
  Hook = parent->Spawn<TKruk>(form);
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
  if (Number < form_.PlayerSprites.size() && form_.PlayerSprites[Number] == this) {
    form_.PlayerSprites[Number] = nullptr;
  }
}

void TPlayer::OnMove(int) {
  if (form_.Screen == "Menu" && !Dying()) KillAll();
  for (TSprite* s : {static_cast<TSprite*>(Rod), static_cast<TSprite*>(Float),
                     static_cast<TSprite*>(Hook), static_cast<TSprite*>(Line)}) {
    s->Visible = Visible;
  }
  if (form_.Timer2.Enabled()) return;
  if (Number == form_.LocalIndex) Steer();
  if (form_.SinglePlayer == 0 && (Hook->Y != SentDepth || X != SentX)) {
    SentX = X;
    SentDepth = Hook->Y;
    if (Number == form_.LocalIndex) {
      form_.SendPosition(static_cast<std::uint16_t>(X), static_cast<std::uint16_t>(Hook->Y));
    }
  }
}

void TPlayer::Steer() {
  const TDXInput& input = *form_.DXInput1;
  if ((input.Has(TDXInputState::isLeft) || form_.MouseMovingLeft) && X > 50) {
    X -= kBoatStep;
    form_.MouseMovingLeft = false;
  }
  if ((input.Has(TDXInputState::isRight) || form_.MouseMovingRight) && X < 770 - Width / 2) {
    X += kBoatStep;
    form_.MouseMovingRight = false;
  }
  if (input.Has(TDXInputState::isDown) || form_.MouseHeld) {
    Hook->Pulling = false;
    if (form_.SoundOn == 1) form_.StopWave("Up");
    if (Hook->Y < 520 && !Reeling) Hook->Y += kHookStep;
  } else if (Hook->Y > kHookRest) {
    Rod->Frame = HasCatch ? 2 : 1;
    if (form_.SoundOn == 1 && !Hook->Pulling) form_.PlayWave("Up");
    Hook->Y -= kHookStep;
    Hook->Pulling = true;
    Reeling = true;
    if (Hook->Y <= kHookRest) {
      Rod->Frame = 0;
      HasCatch = false;
      Reeling = false;
      Hook->Pulling = false;
      if (form_.SoundOn == 1) form_.StopWave("Up");
    }
  }
  AttachTackle();
}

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

void TKruk::TakeCatch(TForm1& form, game_message::ShortType message, std::uint8_t net_id,
                      int points) {
  if (Owner < form.PlayerSprites.size()) {
    if (TPlayer* owner = form.PlayerSprites[Owner]) owner->HasCatch = true;
  }
  if (Owner == form.LocalIndex) {
    form.SendShort(message, net_id);
    form.CatchPopupPoints += points;
  }
}
