#include "ui/menu_controls.h"

#include "app/form.h"
#include "ui/menu_widgets.h"
#include "world/player.h"

void SetLit(TForm1& form, int slot, bool lit) {
  if (slot >= 1 && slot <= 7 && form.MenuButtons[slot]) form.MenuButtons[slot]->Lit = lit;
}

void LightOnly(TForm1& form, int first, int last, int slot) {
  for (int s = first; s <= last; ++s) SetLit(form, s, false);
  SetLit(form, slot, true);
}

void FreeMenuButtons(TForm1& form, int count) {
  for (int s = 1; s <= count; ++s) {
    if (form.MenuButtons[s]) form.MenuButtons[s]->Kill();
  }
  form.MenuButtons.fill(nullptr);
}

void RelightSelection(TForm1& form) {
  const std::string& screen = form.Screen;
  const int sel = form.MenuSel;
  if (screen == "Menu") {
    LightOnly(form, 1, 7, sel);
  } else if (screen == "MP2") {
    LightOnly(form, 1, 4, sel);
  } else if (screen == "HiScores" || screen == "Help") {
    LightOnly(form, 1, 3, sel);
  } else if (screen == "MP") {
    // Positions 3 and 4 are the name fields, framed by the scene, not lit.
    LightOnly(form, 1, 7, sel == 3 || sel == 4 ? 0 : sel);
  } else if (screen == "Options") {
    SetLit(form, 7, sel == 5);
  }
}

bool FinalTableShown(const TForm1& form) {
  return form.Screen == "Game" && form.Timer2.Enabled() && form.SinglePlayer == 0 &&
         !form.LevelIntro;
}

void AnswerExitGame(TForm1& form, bool yes) {
  if (yes) {
    form.EndConfirmed = true;
    form.Timer2.SetEnabled(false);
    form.Paused = 0;
    form.FreeQuestion();
    if (form.SinglePlayer == 0) form.LeaveToMenu = false;
    form.EndGame();
  } else {
    ReturnToGame(form, true);
  }
}

void ReturnToGame(TForm1& form, bool start_clock) {
  form.Screen = "Game";
  form.SetCursorVisible(false);
  form.FreeQuestion();
  form.Paused = 0;
  if (form.SinglePlayer == 0 && form.LevelIntro) {
    // Another's level end moved us on while we were asked. The new level begins as if nobody
    // had asked: its banner ends when it would have (the pause timer still runs for it), and
    // its clock does not start by our answer.
    if (form.Host.NowMs() - form.LevelIntroAt < form.Timer2.Interval()) return;
    form.LevelIntro = false;
    if (TPlayer* local = form.PlayerSprites[form.LocalIndex]) local->Visible = true;
  } else if (start_clock) {
    form.Timer1.SetEnabled(true);
  }
  form.Timer2.SetEnabled(false);
}
