// The menu screens: the main menu, every row of Options, the high scores, every help page and
// the "Exit?" question.
#include "platform/keys.h"
#include "tools/screens/screens.h"

namespace screens {
namespace {

Register main_menu("menu", [](Shooter& s) {
  s.Shot("menu");
  s.Point(400, 350);  // over "Рекорды"
  s.Shot("menu_pointer");
});

Register options("options", [](Shooter& s) {
  s.Form().MenuSel = 2;
  s.Press(vk::kReturn);
  s.Shot("options_back");  // opens on the back button
  for (int row = 1; row <= 4; ++row) {
    s.Press(vk::kDown);
    s.Shot("options_row" + std::to_string(row));
  }
  s.Press(vk::kReturn);  // row 4: type into the text box
  s.Type("Привет123");
  s.Shot("options_text");
});

Register hiscores("hiscores", [](Shooter& s) {
  s.Form().MenuSel = 3;
  s.Press(vk::kReturn);
  s.Shot("hiscores");
  s.Press(vk::kUp);
  s.Shot("hiscores_world");
});

Register help("help", [](Shooter& s) {
  s.Form().MenuSel = 4;
  s.Press(vk::kReturn);
  const int pages = s.Form().HelpPageCount;
  s.Press(vk::kDown);  // to "Next"
  s.Press(vk::kDown);
  for (int page = 1; page <= pages; ++page) {
    s.Shot("help_" + std::to_string(page));
    s.Press(vk::kReturn);
  }
});

Register exit_question("exit", [](Shooter& s) {
  s.Press(vk::kEscape);
  s.Shot("exit_yes");
  s.Point(450, 265);
  s.Shot("exit_no");
});

Register credits("credits", [](Shooter& s) {
  for (int k : {'K', 'L', 'E', 'V'}) s.Press(k);
  s.Shot("credits");
});

}  // namespace
}  // namespace screens
