// The sprites a game holds, as a sorted list of lines (class, picture, place, lit), so a test can
// say "exactly the main menu's sprites" by comparing with a freshly started game's list.
#pragma once

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/form.h"
#include "engine/image_list.h"
#include "engine/sprite.h"
#include "ui/menu_widgets.h"

namespace kvtest {

inline void ListSprites(const TSprite& parent, std::vector<std::string>& out) {
  for (int i = 0; i < parent.Count(); ++i) {
    const TSprite* s = parent.Items(i);
    if (s->Dying()) continue;
    std::string line = typeid(*s).name();
    if (const auto* image = dynamic_cast<const TImageSprite*>(s); image && image->Image) {
      line += " " + image->Image->Name();
    }
    line += " " + std::to_string(s->X) + "," + std::to_string(s->Y);
    if (const auto* button = dynamic_cast<const TMenuB*>(s); button && button->Lit) line += " lit";
    out.push_back(line);
    ListSprites(*s, out);
  }
}

// Killed sprites are left out: they are gone at the next frame.
inline std::vector<std::string> SpriteList(TForm1& form) {
  std::vector<std::string> out;
  ListSprites(form.Engine(), out);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kvtest
