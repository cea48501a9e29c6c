// Background, seaweed, wave and bubbles.
#include "world/scenery.h"

#include "app/form.h"
#include "engine/image_list.h"

namespace {

void SizeFromImage(TImageSprite& s) {
  s.Width = s.Image->Width();
  s.Height = s.Image->Height();
}

}  // namespace

TVodorosl::TVodorosl(TSprite* parent, TForm1& form, int x, int y, const char* image_name)
    : TImageSprite(parent), form_(form) {
  Image = &form.GameImgs->Find(image_name);
  SizeFromImage(*this);
  X = x;
  Y = y;
  SetZ(depth::kWeed);
  FrameCount = Image->PatternCount();
  FrameStep = static_cast<std::uint8_t>(form.Random(5) + 10);
}

void TVodorosl::OnMove(int moveCount) {
  if (form_.Timer2.Enabled()) return;
  if (moveCount % FrameStep != 0) return;
  Frame = Frame + 1 < FrameCount ? Frame + 1 : 0;
}

TFon::TFon(TSprite* parent, TForm1& form, int kind) : TImageSprite(parent) {
  Image = &form.DXImageList1->Items.Items(kind);
  SizeFromImage(*this);
  SetZ(depth::kBackground);
  if (kind == 0) return;
  form.BackgroundNumber = static_cast<std::uint8_t>(kind);
  auto weed = [&](int x, int y, const char* name) {
    return parent->Spawn<TVodorosl>(form, x, y, name);
  };
  // The creation order matters: each weed draws a random sway step.
  switch (kind) {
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

void TFon::KillWithWeeds() {
  for (TVodorosl* w : {Weed1, Weed2, Weed3}) {
    if (w) w->Kill();
  }
  Weed1 = Weed2 = Weed3 = nullptr;
  Kill();
}

TVolna::TVolna(TSprite* parent, TForm1& form) : TImageSprite(parent), form_(form) {
  Image = &form.GameImgs->Find("Volna");
  SizeFromImage(*this);
  X = -1;
  Y = 183;
  SetZ(depth::kFront);
}

void TVolna::OnMove(int) {
  if (form_.Timer2.Enabled()) return;
  if (X == -1) Dir = -1;
  if (X == -100) Dir = 1;
  X += Dir;
}

TPuzir::TPuzir(TSprite* parent, TForm1& form) : TImageSprite(parent), form_(form) {
  Image = &form.GameImgs->Find(form.Random(2) == 0 ? "Puzir" : "Puziri");
  SizeFromImage(*this);
  X = form.Random(760) + 20;
  Y = 500;
  SetZ(depth::kBubble);
  CenterX = static_cast<std::uint16_t>(X);
  Swing = static_cast<std::uint8_t>(form.Random(7) + 3);
  Dir = 1;
  Rise = static_cast<std::uint8_t>(form.Random(3) + 1);
}

void TPuzir::OnMove(int) {
  if (form_.Screen != "Game") {
    Kill();
    return;
  }
  if (form_.Timer2.Enabled()) return;
  if (X >= CenterX + Swing) {
    Dir = -1;
  } else if (X <= CenterX - Swing) {
    Dir = 1;
  }
  X += Dir;
  Y -= Rise;
  if (Y <= 225) Kill();
}
