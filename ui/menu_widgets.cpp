/*
 * Builds the menu's widget sprites. Each constructor hands Place a picture name, a position and a
 * depth. Place looks the picture up in the form's image list and copies its size onto the sprite.
 * TMenuB and TChk also change how they draw.
 */
#include "ui/menu_widgets.h"

#include "app/form.h"
#include "engine/image_list.h"

namespace {

void Place(TImageSprite& s, TForm1& form, std::string_view image, int x, int y, int z) {
  s.Image = &form.DXImageList1->Find(image);
  s.Width = s.Image->Width();
  s.Height = s.Image->Height();
  s.X = x;
  s.Y = y;
  s.SetZ(z);
}

}  // namespace

TMenuB::TMenuB(TSprite* parent, TForm1& form, std::string_view image, int x, int y)
    : TImageSprite(parent) {
  Place(*this, form, image, x, y, 0);
}

void TMenuB::OnDraw() {
  // An unlit highlight draws nothing, so only the background's resting look shows.
  if (!Lit) return;
  Frame = 0;
  TImageSprite::OnDraw();
}

TFonB::TFonB(TSprite* parent, TForm1& form, std::string_view image) : TImageSprite(parent) {
  // FonHelp sits at x 32 and every other panel at 33. FonMP, FonMP2 and FonHScr sit at y 129 and
  // the rest at 128. Depth -5 keeps panels under the buttons at 0.
  const int x = image == "FonHelp" ? 32 : 33;
  const int y = image == "FonMP" || image == "FonMP2" || image == "FonHScr" ? 129 : 128;
  Place(*this, form, image, x, y, -5);
}

TAsk::TAsk(TSprite* parent, TForm1& form, std::string_view image) : TImageSprite(parent) {
  // The exit questions go at (220, 120) and every other dialog at (200, 187). Depth 5 lifts the
  // board above panels and buttons.
  const bool question = form.Screen == "Exit?" || form.Screen == "ExitGame?";
  Place(*this, form, image, question ? 220 : 200, question ? 120 : 187, 5);
}

THlp::THlp(TSprite* parent, TForm1& form) : TImageSprite(parent) {
  Place(*this, form, "Hlp" + std::to_string(form.HelpPage), 34, 174, 0);
}

TChk::TChk(TSprite* parent, TForm1& form) : TImageSprite(parent), form_(form) {
  Place(*this, form, "Chk", 376, 365, 6);
  Visible = false;
}

void TChk::OnDraw() {
  // Frame 1 is the ticked look, shown only while SendToWorld is exactly 1.
  Frame = form_.SendToWorld == 1 ? 1 : 0;
  TImageSprite::OnDraw();
}
