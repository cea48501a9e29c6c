// The menu's widget sprites. Each takes its picture by name from the menu image list and its
// size from the picture; the screen's background carries every control's resting look.
#pragma once

#include <string>
#include <string_view>

#include "engine/sprite.h"

class TForm1;

// A control's highlight, drawn over the background only while lit.
class TMenuB : public TImageSprite {
 public:
  TMenuB(TSprite* parent, TForm1& form, std::string_view image, int x, int y);
  bool Lit = false;
  void OnDraw() override;
};

// A screen's panel, below everything else of the menus.
class TFonB : public TImageSprite {
 public:
  TFonB(TSprite* parent, TForm1& form, std::string_view image);
};

// A dialog's board: higher up for the yes/no questions than for the typing dialogs.
class TAsk : public TImageSprite {
 public:
  TAsk(TSprite* parent, TForm1& form, std::string_view image);
};

// The help pages in the menu images: "Hlp1" .. "Hlp7".
inline constexpr int kHelpPagesShipped = 7;

// One page of the help, "Hlp" followed by the form's HelpPage.
class THlp : public TImageSprite {
 public:
  THlp(TSprite* parent, TForm1& form);
};

// The check box of the name entry: ticked while SendToWorld is 1. Hidden until shown.
class TChk : public TImageSprite {
 public:
  TChk(TSprite* parent, TForm1& form);
  void OnDraw() override;

 private:
  TForm1& form_;
};
