// The keyboard in the menus and dialogs: key releases move the selection, confirm, cancel and
// feed the lobby's fields; typed characters feed the two free-text fields.
#include <array>
#include <span>

#include "app/form.h"
#include "codecs/game_message.h"
#include "platform/keys.h"
#include "ui/menu_controls.h"
#include "ui/settings_record.h"
#include "ui/text_fields.h"

namespace {

// The order Down walks the selection through; Up walks it backwards.
std::span<const int> CycleOf(const std::string& screen) {
  // On the menu, Down from 7 goes to 1, and from 6 it wraps to 7. On the games screen, 2 comes
  // first, so Down goes 2, 1, 3, up to 7, and back to 2.
  static constexpr std::array<int, 7> kMenu = {7, 1, 2, 3, 4, 5, 6};
  static constexpr std::array<int, 7> kGames = {2, 1, 3, 4, 5, 6, 7};
  static constexpr std::array<int, 4> kReadyRoom = {1, 2, 3, 4};
  static constexpr std::array<int, 5> kOptions = {1, 2, 3, 4, 5};
  static constexpr std::array<int, 3> kPages = {1, 2, 3};
  if (screen == "Menu") return kMenu;
  if (screen == "MP") return kGames;
  if (screen == "MP2") return kReadyRoom;
  if (screen == "Options") return kOptions;
  if (screen == "HiScores" || screen == "Help") return kPages;
  // Other screens have no cycle, so MoveSelection changes nothing and returns false.
  return {};
}

bool MoveSelection(TForm1& form, bool down) {
  const std::span<const int> cycle = CycleOf(form.Screen);
  const int n = static_cast<int>(cycle.size());
  for (int i = 0; i < n; ++i) {
    if (cycle[i] != form.MenuSel) continue;
    // Adding n - 1 steps back one place without a negative index: with n = 7 and i = 0, Up picks
    // cycle[6]. A MenuSel that is not in the cycle matches nothing, and the function returns
    // false.
    form.MenuSel = static_cast<std::uint8_t>(cycle[(i + (down ? 1 : n - 1)) % n]);
    // On the games screen the hint is one ahead of the selection. In the ready room, selections 1
    // and 2 share hint 1, and 3 and 4 give 2 and 3.
    if (form.Screen == "MP") form.HintIndex = static_cast<std::uint8_t>(form.MenuSel + 1);
    if (form.Screen == "MP2") {
      form.HintIndex = static_cast<std::uint8_t>(form.MenuSel <= 2 ? 1 : form.MenuSel - 1);
    }
    return true;
  }
  return false;
}

void LeaveMatch(TForm1& form) {
  // EndGame is called with both flags already set.
  form.LeaveToMenu = true;
  form.EndConfirmed = true;
  form.EndGame();
}

void Escape(TForm1& form) {
  const std::string screen = form.Screen;
  if (screen == "Exit?") {
    form.FreeQuestion();
    form.MenuSel = 7;
    LightOnly(form, 1, 7, 7);
    form.Screen = "Menu";
  } else if (screen == "ExitGame?") {
    form.SendShort(game_message::Type::kResume, 0);
    // Back to the game as "Нет" does: alone, the level's clock must run again.
    ReturnToGame(form, form.SinglePlayer == 1);
  } else if (screen == "EnterIP") {
    form.MenuSel = 2;
    form.HintIndex = 1;
    form.Screen = "MP";
    form.FreeQuestion();
  } else if (screen == "Clear?") {
    form.MenuSel = 1;
    form.Screen = "HiScores";
    form.FreeQuestion();
  } else if (screen == "Menu") {
    form.MenuSel = 1;
    form.Screen = "Exit?";
    form.OpenQuestion();
  } else if (screen == "Game") {
    // A stopped Timer2 means the game runs normally, so Escape ends it. A paused single-player
    // game resumes instead: Timer2 stops and Timer1 runs again.
    if (!form.Timer2.Enabled()) {
      form.EndGame();
    } else if (form.Paused == 1 && form.SinglePlayer == 1) {
      form.Paused = 0;
      form.Timer2.SetEnabled(false);
      form.Timer1.SetEnabled(true);
    } else if (FinalTableShown(form)) {
      LeaveMatch(form);
    }
  } else if (screen == "MP" || screen == "Options" || screen == "HiScores" || screen == "Help") {
    form.BuildMainMenu();
  } else if (screen == "MP2") {
    // The first Escape in the ready room only ends level-count editing; a second one goes back to
    // the games screen.
    if (form.LevelCountEditing) {
      form.LevelCountEditing = false;
    } else {
      form.BuildGamesScreen();
    }
  }
}

void Confirm(TForm1& form) {
  const std::string screen = form.Screen;
  // Tested before any screen name. On "Game" the final standings leave the match; otherwise the
  // last branch passes the key to KeyboardClick.
  if (FinalTableShown(form)) {
    LeaveMatch(form);
  } else if (screen == "EnterIP") {
    if (form.ServerIP.size() >= 7) form.ConnectToAddress();
  } else if (screen == "MP2") {
    if (form.MenuSel == 3) {
      form.LevelCountStep();
    } else {
      form.KeyboardClick();
    }
  } else if (screen == "MP") {
    // Opening one name field closes the other, so typed keys reach only one field.
    if (form.MenuSel == 3) {
      form.GameNameEditing = !form.GameNameEditing;
      form.PlayerNameEditing = false;
    } else if (form.MenuSel == 4) {
      form.PlayerNameEditing = !form.PlayerNameEditing;
      form.GameNameEditing = false;
    } else {
      form.KeyboardClick();
    }
  } else if (screen == "Options") {
    if (form.MenuSel == 4) form.AddTextEditing = !form.AddTextEditing;
    if (form.MenuSel == 5) form.BuildMainMenu();
  } else if (screen == "EnterName") {
    form.ConfirmName();
  } else if (screen == "ExitGame?") {
    AnswerExitGame(form, form.MenuSel == 1);
  } else if (screen == "Exit?") {
    // Selection 1 is the yes answer: settings are saved before the host is told to terminate.
    if (form.MenuSel == 1) {
      form.SaveSettings();
      form.Host.Terminate();
    } else {
      form.FreeQuestion();
      form.MenuSel = 1;
      LightOnly(form, 1, 7, 1);
      form.Screen = "Menu";
    }
  } else {
    form.KeyboardClick();
  }
}

void TypeNameKey(std::string& field, int key, bool capitals) {
  const char c = NameFieldChar(key, capitals);
  // Keys with no character give 0 and are dropped. Both name fields share the kGameNameMax limit.
  if (c != 0 && field.size() < kGameNameMax) field += c;
}

}  // namespace

void TForm1::FormKeyUp(int key, unsigned shift) {
  // The game's own message box holds the keys as a box of the desktop would, not the game.
  if (!Notices.empty()) {
    if (key == vk::kReturn || key == vk::kEscape || key == vk::kSpace) CloseNotice();
    return;
  }
  if (MessageOpen) {
    if (key == vk::kReturn || key == vk::kEscape || key == vk::kSpace) MessageOpen = false;
    return;
  }
  if (Timer4.Enabled()) return;
  // On "GameOver2" any key ends the game at once.
  if (Screen == "GameOver2") {
    Timer3.SetEnabled(false);
    FreeQuestion();
    EndGame();
    return;
  }
  // From here on, Left and Right act as Up and Down, both for the selection and for the key sum.
  if (key == vk::kLeft) key = vk::kUp;
  if (key == vk::kRight) key = vk::kDown;

  if (key == vk::kUp || key == vk::kDown) {
    if (key == vk::kUp) AddTextEditing = false;
    GameNameEditing = PlayerNameEditing = LevelCountEditing = false;
    // Pointer-over flags are cleared when the arrows move, except those of the check box and the
    // standings' "OK".
    for (std::size_t f = 0; f < HoverFlags.size(); ++f) {
      if (f != hover::kCheckBox && f != hover::kLeave) HoverFlags[f] = false;
    }
    if (MoveSelection(*this, key == vk::kDown)) {
      RelightSelection(*this);
      PlayWave("Poimal");
    }
  }

  // Each key that gets past the checks above is added after the arrow mapping, so Left counts as
  // Up.
  CreditsKeySum += key;

  if (Screen == "Exit?" || Screen == "ExitGame?") {
    // Y and N answer both yes/no questions as Return and Escape would.
    if (key == 'Y') key = vk::kReturn;
    if (key == 'N') key = vk::kEscape;
  }

  if (key == vk::kEscape) {
    // Leaving the question returns to the game at once; nothing below concerns this key.
    if (Screen == "ExitGame?") {
      Escape(*this);
      return;
    }
    Escape(*this);
  }

  const bool alt = (shift & platform::kAlt) != 0;
  // Alt+Return toggles the window mode. The !alt test at the end keeps the same key from also
  // confirming.
  if (key == vk::kReturn && alt) {
    Windowed = Windowed == 1 ? 0 : 1;
    ApplyDisplayMode();
  }
  if (key == 'P' && Screen == "Game" && SinglePlayer == 1) {
    // A pause runs Timer2 and stops Timer1; Escape on "Game" undoes it the same way.
    Paused = Paused == 1 ? 0 : 1;
    Timer2.SetEnabled(Paused == 1);
    Timer1.SetEnabled(Paused == 0);
  }
  if (key == vk::kF11) Host.Minimize();
  if (key == vk::kF5) {
    SendShort(game_message::Type::kScoreRequest, 0);
    StandingsChanged = true;
  }
  if (key == vk::kSubtract) DXTimer1.SetInterval(DXTimer1.Interval() + 1);
  // This key never takes the frame interval below 4: at 5 one press gives 4, and at 4 nothing
  // changes.
  if (key == vk::kAdd && DXTimer1.Interval() > 4) DXTimer1.SetInterval(DXTimer1.Interval() - 1);

  std::array<std::uint8_t, 256> keys{};
  Host.ReadKeyboard(keys);
  // Capitals come from Shift, from Caps Lock being on, or from the Caps Lock key being held (the
  // high bit of its keyboard entry).
  const bool capitals =
      (shift & platform::kShift) != 0 || Host.CapsLockOn() || (keys[vk::kCapital] & 0x80) != 0;
  if (GameNameEditing) TypeNameKey(GameName, key, capitals);
  if (PlayerNameEditing) TypeNameKey(PlayerName, key, capitals);
  if (LevelCountEditing && IsDigitKey(key)) LevelCountInput += DigitOf(key);

  // The address text, dot count and digit count live on the form. They are copied into IpField,
  // edited by Backspace and Key, then copied back.
  IpField ip{ServerIP, IpDots, IpDigits};
  if (key == vk::kBack) {
    if (GameNameEditing && !GameName.empty()) GameName.pop_back();
    if (PlayerNameEditing && !PlayerName.empty()) PlayerName.pop_back();
    if (LevelCountEditing && !LevelCountInput.empty()) LevelCountInput.pop_back();
    if (Screen == "EnterIP") ip.Backspace();
  }
  if (Screen == "EnterIP") {
    ip.Key(key);
    ServerIP = ip.text;
    IpDots = ip.dots;
    IpDigits = ip.digits;
  }

  // Confirm comes last, after this release's typing and editing have been applied.
  if ((key == vk::kReturn || key == vk::kSpace) && !alt) Confirm(*this);
}

void TForm1::FormKeyPress(char ch) {
  if (AddTextEditing) {
    // The free-text field takes precedence; the name entry accepts at most 12 characters.
    TypeIntoField(AddText, kAddTextMax, ch);
  } else if (Screen == "EnterName") {
    TypeIntoField(EnteredName, 12, ch);
  }
}
