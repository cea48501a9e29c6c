// The pointer: the control under it becomes the selection, and a click (or a right-button
// release off the game) carries out the selected control's action.
#include <filesystem>

#include "app/form.h"
#include "platform/keys.h"
#include "ui/menu_controls.h"
#include "ui/menu_widgets.h"
#include "ui/settings_record.h"
#include "ui/text_fields.h"
#include "ui/world_score.h"

namespace {

// A range written a–b excludes both bounds, [a, b] includes both, [a, b) only a.
enum class Bounds { kOpen, kClosed, kHalfOpen };

// A rectangle edge on one axis; the Bounds value decides which ends count as inside.
struct Range {
  int lo, hi;
  Bounds bounds = Bounds::kOpen;
  bool Contains(int v) const {
    switch (bounds) {
      case Bounds::kOpen:
        return lo < v && v < hi;
      case Bounds::kClosed:
        return lo <= v && v <= hi;
      case Bounds::kHalfOpen:
        return lo <= v && v < hi;
    }
    // Reached only for a value outside the three enumerators.
    return false;
  }
};

Range Closed(int lo, int hi) { return {lo, hi, Bounds::kClosed}; }
Range HalfOpen(int lo, int hi) { return {lo, hi, Bounds::kHalfOpen}; }

// One pointer target: the hover flag it raises and the rectangle that raises it.
struct Control {
  std::size_t flag;
  int sel;  // the MenuSel it selects; 0 keeps the selection
  Range x, y;
  int hint = 0;  // the HintIndex it shows; 0 keeps the hint
};

// Tests one pointer position against any number of targets. Each hit raises its flag and may move
// the selection and the hint. Later hits overwrite earlier ones.
class PointerTest {
 public:
  PointerTest(TForm1& form, int x, int y) : form_(form), x_(x), y_(y) {}

  void Test(const Control& c) {
    if (!c.x.Contains(x_) || !c.y.Contains(y_)) return;
    form_.HoverFlags[c.flag] = true;
    // A zero leaves MenuSel as an earlier target or the keyboard set it.
    if (c.sel != 0) form_.MenuSel = static_cast<std::uint8_t>(c.sel);
    if (c.hint != 0) form_.HintIndex = static_cast<std::uint8_t>(c.hint);
  }

  // The rectangle of a button is measured from its picture; an empty slot has none.
  int W(int slot) const { return form_.MenuButtons[slot] ? form_.MenuButtons[slot]->Width : -1; }
  int H(int slot) const { return form_.MenuButtons[slot] ? form_.MenuButtons[slot]->Height : -1; }
  bool Has(int slot) const { return form_.MenuButtons[slot] != nullptr; }

  // A lobby button's rectangle: x0 to its width + x1, y0 to its height + y1.
  void Button(int slot, int x0, int x1, int y0, int y1, int hint) {
    // An empty slot raises nothing, so its -1 size is never used for a rectangle.
    if (!Has(slot)) return;
    // For example, slot 1 on the games screen with a picture 100 wide and 40 high spans x 30 to
    // 170 and y 213 to 293, both open.
    Test({hover::Slot(slot), slot, {x0, W(slot) + x1}, {y0, H(slot) + y1}, hint});
  }

 private:
  TForm1& form_;
  int x_, y_;
};

// Slot 7 (multiplayer) is the top row and slot 6 (exit) the bottom. Each rectangle is open, from x
// 261 to 261 plus the button's width.
void TestMainMenu(PointerTest& p) {
  static constexpr struct {
    int slot, top;
  } kRows[] = {{7, 177}, {1, 228}, {2, 272}, {3, 322}, {4, 370}, {5, 419}, {6, 468}};
  for (auto row : kRows) {
    if (!p.Has(row.slot)) continue;
    p.Test({hover::Slot(row.slot),
            row.slot,
            {261, 261 + p.W(row.slot)},
            {row.top, row.top + p.H(row.slot)}});
  }
}

// The areas that select 3 and 4 are fixed closed rectangles, not button pictures. A click on them
// turns on game-name or player-name editing.
void TestGamesScreen(TForm1& form, PointerTest& p, int x, int y) {
  p.Button(1, 30, 70, 213, 253, 2);
  p.Button(2, 30, 70, 166, 206, 3);
  p.Button(5, 301, 341, 439, 479, 6);
  p.Button(6, 618, 658, 437, 477, 7);
  p.Button(7, 22, 62, 485, 525, 8);
  p.Test({hover::Slot(3), 3, Closed(56, 329), Closed(316, 369), 4});
  p.Test({hover::Slot(4), 4, Closed(56, 329), Closed(386, 439), 5});
  const std::size_t found = form.FoundGameCount();
  // The table is tested only for 1 to 9 found games. With none, a pointer in the table area leaves
  // PointedGame as it was.
  if (found < 1 || found > 9) return;
  for (int d = 0; d < static_cast<int>(found); ++d) {
    // Rows are 24 pixels high from y 222 and open at both ends, so at most one row matches. For
    // example, d = 2 covers 270 to 294 exclusive: y 271 points at game 2, and y 270 points at
    // none.
    const Range row{222 + 24 * d, 246 + 24 * d};
    if (Range{315, 705}.Contains(x) && row.Contains(y)) {
      form.HoverFlags[hover::kGamesTable] = true;
      form.PointedGame = static_cast<std::uint8_t>(d);
      form.HintIndex = 11;
    }
  }
}

// A hint of 0 on the start and ready buttons keeps whatever hint was shown before.
void TestReadyRoom(PointerTest& p) {
  p.Button(1, 31, 71, 165, 205, 0);
  p.Button(2, 31, 71, 215, 255, 0);
  p.Button(3, 301, 341, 436, 476, 2);
  p.Button(4, 22, 62, 485, 525, 3);
}

// The window and full-screen choices share selection 1, music on and off 2, and sound 3. The click
// handler tells each pair apart by its hover flag.
void TestOptions(PointerTest& p) {
  p.Test({hover::kWin, 1, {303, 390}, {229, 248}});
  p.Test({hover::kFull, 1, {448, 590}, {229, 248}});
  p.Test({hover::kMusicOn, 2, {303, 335}, {277, 296}});
  p.Test({hover::kMusicOff, 2, {393, 434}, {277, 296}});
  p.Test({hover::kSoundOn, 3, {303, 335}, {325, 344}});
  p.Test({hover::kSoundOff, 3, {393, 434}, {325, 344}});
  p.Test({hover::kTextBox, 4, {301, 590}, {366, 397}});
  p.Test({hover::kOptBack, 5, {42, 145}, {464, 488}});
}

// Opens the address that WorldTableUrl builds from the world_server option.
void OpenWorldTable(TForm1& form) { form.Host.ShellOpen(WorldTableUrl(form.Options.world_server)); }

void OpenMoreGames(TForm1& form) {
  // The bare name: the current folder decides, as it always did.
  std::error_code ec;
  // The error_code overload turns a failed check into false instead of an exception, so no file
  // and no access both do nothing.
  if (std::filesystem::exists("moregames.url", ec)) form.Host.ShellOpen("moregames.url");
}

}  // namespace

// Every move clears all hover flags first, so only the targets under the pointer now stay raised.
// MouseMovingRight and MouseMovingLeft are both false when x does not change.
void TForm1::DXDraw1MouseMove(unsigned /*shift*/, int x, int y) {
  MouseMovingRight = x > LastMouseX;
  MouseMovingLeft = x < LastMouseX;
  LastMouseX = x;
  HoverFlags.fill(false);
  // The platform reports surface pixels in both display modes, so no full-screen correction.
  const std::uint8_t before = MenuSel;
  PointerTest p(*this, x, y);
  if (!Notices.empty()) {
    // Over the game's own message box only its "OK" answers the pointer.
    p.Test({hover::kNoticeOk, 0, Closed(notice_box::kOkLeft, notice_box::kOkRight),
            Closed(notice_box::kOkTop, notice_box::kOkBottom)});
    // Returning here also skips RelightSelection and the selection sound while a notice is up.
    return;
  }
  if (Screen == "Menu") {
    TestMainMenu(p);
  } else if (Screen == "MP") {
    TestGamesScreen(*this, p, x, y);
  } else if (Screen == "MP2") {
    TestReadyRoom(p);
  } else if (Screen == "Options") {
    TestOptions(p);
  } else if (Screen == "HiScores") {
    p.Test({hover::Slot(1), 1, {40, 222}, HalfOpen(466, 484)});
    p.Test({hover::Slot(2), 2, {372, 634}, HalfOpen(466, 484)});
    p.Test({hover::Slot(3), 3, {41, 145}, {505, 529}});
  } else if (Screen == "Help") {
    p.Test({hover::Slot(1), 1, {40, 200}, HalfOpen(466, 482)});
    p.Test({hover::Slot(2), 2, {501, 620}, HalfOpen(466, 482)});
    p.Test({hover::Slot(3), 3, {41, 145}, {505, 529}});
  } else if (Screen == "Exit?" || Screen == "ExitGame?") {
    p.Test({hover::kYes, 1, Closed(321, 379), Closed(254, 279)});
    p.Test({hover::kNo, 2, Closed(431, 482), Closed(254, 279)});
  } else if (Screen == "EnterName") {
    p.Test({hover::kCheckBox, 0, Closed(377, 398), Closed(379, 400)});
  } else if (FinalTableShown(*this)) {
    p.Test({hover::kLeave, 0, Closed(376, 424), Closed(396, 429)});
  }
  // Lights the button of the MenuSel the tests left, whether or not it changed.
  RelightSelection(*this);
  // EnterName and the final table raise flags but select nothing, so they never play the selection
  // sound.
  const bool selects = Screen == "Menu" || Screen == "MP" || Screen == "MP2" ||
                       Screen == "Options" || Screen == "HiScores" || Screen == "Help" ||
                       Screen == "Exit?" || Screen == "ExitGame?";
  if (selects && MenuSel != before) PlayWave("Poimal");
}

void TForm1::DXDraw1Click() {
  // Any click ends text editing first. A click on a field turns its editing back on below.
  AddTextEditing = false;
  CreditsKeySum = 0;
  GameNameEditing = false;
  PlayerNameEditing = false;
  if (!Notices.empty()) {
    if (HoverFlags[hover::kNoticeOk]) {
      CloseNotice();
      HoverFlags[hover::kNoticeOk] = false;
    }
    ClickFromMouse = true;
    return;
  }
  bool pointed = false;
  for (bool f : HoverFlags) pointed = pointed || f;
  // A mouse click over no target does nothing. A keyboard click, with ClickFromMouse false, still
  // acts on the current MenuSel.
  if (!pointed && ClickFromMouse) return;
  // Restored here, so the next click counts as a mouse click again unless KeyboardClick clears it.
  ClickFromMouse = true;
  if (FinalTableShown(*this)) {
    // The key handler leaves the match, as for the Escape key itself.
    Host.PostKeyUp(vk::kEscape);
    return;
  }
  if (Screen == "GameOver2") {
    Timer3.SetEnabled(false);
    FreeQuestion();
    EndGame();
  } else if (Screen == "ExitGame?") {
    PlayWave("Poimal");
    // Selection 1 is the yes answer, as in the pointer tests for these questions.
    AnswerExitGame(*this, MenuSel == 1);
  } else if (Screen == "Exit?") {
    PlayWave("Poimal");
    if (MenuSel == 1) {
      SaveSettings();
      // Settings are written before the program ends, so changes made this session are kept.
      Host.Terminate();
    } else {
      // The menu's buttons stayed up under the question, so only the selection, the lit button and
      // the screen name go back.
      MenuSel = 7;
      LightOnly(*this, 1, 7, 7);
      Screen = "Menu";
      FreeQuestion();
    }
  } else if (Screen == "Menu") {
    PlayWave("Poimal");
    switch (MenuSel) {
      case 1:
        StartGame();
        break;
      case 2:
        BuildOptionsScreen();
        break;
      case 3:
        BuildHiScoresScreen();
        break;
      case 4:
        BuildHelpScreen();
        break;
      case 5:
        OpenMoreGames(*this);
        break;
      case 6:
        // The question opens on its yes answer.
        MenuSel = 1;
        Screen = "Exit?";
        OpenQuestion();
        break;
      case 7:
        BuildGamesScreen();
        break;
      default:
        break;
    }
  } else if (Screen == "MP2") {
    PlayWave("Poimal");
    switch (MenuSel) {
      case 1:
        StartGame();
        break;
      case 2:
        // The host's selection moves on to the start button.
        if (ToggleReady() && IsHost()) {
          MenuSel = 1;
          SetLit(*this, 1, true);
          SetLit(*this, 2, false);
        }
        break;
      case 3:
        LevelCountStep();
        break;
      case 4:
        BuildGamesScreen();
        break;
      default:
        break;
    }
  } else if (Screen == "MP") {
    PlayWave("Poimal");
    if (HoverFlags[hover::kGamesTable]) {
      GamesSel = PointedGame;
      // A click on a table row only chooses that game. Returning skips the button actions for the
      // current MenuSel.
      return;
    }
    switch (MenuSel) {
      case 1:
        JoinGame();
        break;
      case 2:
        CreateGame();
        break;
      case 3:
        GameNameEditing = true;
        break;
      case 4:
        PlayerNameEditing = true;
        break;
      case 5:
        SearchAgain();
        break;
      case 6: {
        MenuSel = 1;
        Screen = "EnterIP";
        OpenQuestion();
        // The address typed last is kept; what is typed now goes on from it.
        IpField ip{ServerIP};
        ip.Recount();
        IpDots = ip.dots;
        IpDigits = ip.digits;
        break;
      }
      case 7:
        BuildMainMenu();
        break;
      default:
        break;
    }
  } else if (Screen == "Options") {
    PlayWave("Poimal");
    // The hover flags choose first because the options share selections in pairs. A keyboard click
    // with no flag raised reaches only the MenuSel 4 and 5 branches.
    if (HoverFlags[hover::kMusicOn]) {
      MusicOn = 1;
      ResumeMusic("Не могу загрузить музыку");
    } else if (HoverFlags[hover::kMusicOff]) {
      MusicOn = 0;
      StopMusic();
    } else if (HoverFlags[hover::kSoundOn]) {
      SoundOn = 1;
    } else if (HoverFlags[hover::kSoundOff]) {
      SoundOn = 0;
    } else if (HoverFlags[hover::kWin]) {
      // The mode changes only when it differs. ApplyDisplayMode also writes the settings.
      if (Windowed == 0) {
        Windowed = 1;
        ApplyDisplayMode();
      }
    } else if (HoverFlags[hover::kFull]) {
      if (Windowed == 1) {
        Windowed = 0;
        ApplyDisplayMode();
      }
    } else if (MenuSel == 4) {
      AddTextEditing = true;
    } else if (MenuSel == 5) {
      // Saves before leaving, so the options screen's changes reach Config.cfg.
      SaveSettings();
      BuildMainMenu();
    }
  } else if (Screen == "HiScores") {
    PlayWave("Poimal");
    switch (MenuSel) {
      case 1:
        // Only the table in memory is replaced; it reaches Config.cfg at the next save.
        HighScores = ClearedHighScores();
        break;
      case 2:
        OpenWorldTable(*this);
        break;
      case 3:
        BuildMainMenu();
        break;
      default:
        break;
    }
  } else if (Screen == "Help") {
    PlayWave("Poimal");
    // Pages stay within 1 to LastHelpPage, so Previous on page 1 and Next on the last page do
    // nothing.
    if (MenuSel == 1 && HelpPage > 1) {
      ShowHelpPage(HelpPage - 1);
    } else if (MenuSel == 2 && HelpPage < LastHelpPage()) {
      ShowHelpPage(HelpPage + 1);
    } else if (MenuSel == 3) {
      BuildMainMenu();
    }
  } else if (Screen == "EnterName") {
    // XOR with 1 toggles between 0 and 1.
    if (HoverFlags[hover::kCheckBox]) SendToWorld ^= 1;
  }
}

void TForm1::DXDraw1MouseDown(int button, unsigned /*shift*/, int /*x*/, int /*y*/) {
  if (button == 1) MouseHeld = true;
}

void TForm1::DXDraw1MouseUp(int button, unsigned /*shift*/, int /*x*/, int /*y*/) {
  if (button == 1) MouseHeld = false;
  // A right-button release outside the game acts like a click and keeps ClickFromMouse as it
  // stands.
  if (button == 3 && Screen != "Game") DXDraw1Click();
}

void TForm1::KeyboardClick() {
  // Lets the click act on the keyboard's selection even with no target under the pointer.
  ClickFromMouse = false;
  DXDraw1Click();
}
