// The name entry's confirm step: the optional world submission, the new row of the local table
// and the way back to the menu, which opens the high-score screen on the new row.
#include <cstdint>
#include <exception>

#include "app/form.h"
#include "engine/sprite.h"
#include "platform/http/http_client.h"
#include "ui/menu_widgets.h"
#include "ui/world_score.h"
#include "world/level.h"
#include "world/player.h"
#include "world/scenery.h"

namespace {

constexpr const char* kNoServer = "Can't connect to server!";

// False when the server did not answer the version check; the player has been told and stays
// on the name entry to retry or untick the box.
bool SubmitWorldScore(TForm1& form, std::uint32_t score) {
  form.Submitting = true;
  if (form.CheckBox) form.CheckBox->Visible = false;
  // The request blocks the frame loop, so this one frame has to show the waiting text.
  form.DXTimer1Timer(0);
  if (SendWorldScore(*form.IdHTTP1, form.Options.world_server, form.EnteredName, score,
                     form.AddText, {form.UploadHttp, form.LastGame.replay})) {
    return true;
  }
  form.MessageOpen = true;
  form.ShowMessageBox(kNoServer);
  form.MessageOpen = false;
  form.Submitting = false;
  if (form.CheckBox) form.CheckBox->Visible = true;
  return false;
}

void ReturnToMenu(TForm1& form) {
  form.FreeQuestion();
  if (TPlayer* local = form.PlayerSprites[form.LocalIndex]) local->KillAll();
  if (form.CheckBox) form.CheckBox->Visible = false;
  form.Submitting = false;
  form.TearDownGameScene();
  form.MenuSelSaved = 3;
  form.BuildMainMenu();
  form.KeyboardClick();  // the main menu's third control: the high-score screen
}

}  // namespace

void TForm1::ConfirmName() {
  const TPlayer* local = PlayerSprites[LocalIndex];
  if (Screen != "EnterName" || !local) return;
  const std::int32_t score = local->PlainScore();
  if (SendToWorld == 1 && !SubmitWorldScore(*this, static_cast<std::uint32_t>(score))) return;
  InsertHighScore(HighScores, score, EnteredName);
  // A failed save still leaves the name entry: a second confirm there would enter the score
  // twice. The error reaches the player once the menu is up.
  std::exception_ptr save_error;
  try {
    SaveSettings();
  } catch (...) {
    save_error = std::current_exception();
  }
  ReturnToMenu(*this);
  if (save_error) std::rethrow_exception(save_error);
}
