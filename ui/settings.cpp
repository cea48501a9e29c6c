// The form's settings handlers: Config.cfg read at start-up, written whole at fixed moments, and
// the display mode that one of its fields chooses.
#include <filesystem>

#include "app/form.h"
#include "ui/config_file.h"
#include "ui/game_paths.h"
#include "ui/settings_record.h"

namespace {

SettingsRecord RecordOf(const GameState& s) {
  SettingsRecord r;
  r.MusicOn = s.MusicOn;
  r.SoundOn = s.SoundOn;
  r.Windowed = s.Windowed;
  r.SendToWorld = s.SendToWorld;
  r.AddText = s.AddText;
  r.GameName = s.GameName;
  r.PlayerName = s.PlayerName;
  r.LevelCountText = s.LevelCountText;
  r.HighScores = s.HighScores;
  r.HelpPageCount = s.HelpPageCount;
  return r;
}

void Apply(GameState& s, SettingsRecord r) {
  s.MusicOn = r.MusicOn;
  s.SoundOn = r.SoundOn;
  s.Windowed = r.Windowed;
  s.SendToWorld = r.SendToWorld;
  s.AddText = std::move(r.AddText);
  s.GameName = std::move(r.GameName);
  s.PlayerName = std::move(r.PlayerName);
  s.LevelCountText = std::move(r.LevelCountText);
  s.HighScores = std::move(r.HighScores);
  s.HelpPageCount = r.HelpPageCount;
}

}  // namespace

void TForm1::LoadSettings() {
  // ConfigDir was set with the form, by the layout of the program's folder or the test's.
  const std::string path = ConfigDir + "Config.cfg";
  ConfigReadResult read = ReadConfigFile(path, Options.close_config);
  if (!read.bytes) {
    Apply(*this, DefaultSettings());
    SaveSettings();
  } else {
    Apply(*this, DecodeSettings(*read.bytes));
    if (read.close_failed) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      ShowMessageBox("Please delete file Config.cfg");
    }
  }
  SortHighScores(HighScores);
  if (Windowed == 0) ApplyDisplayMode();
}

void TForm1::SaveSettings() {
  MakeConfigFolder(ConfigDir);
  WriteConfigFile(ConfigDir + "Config.cfg", EncodeSettings(RecordOf(*this)));
}

void TForm1::ApplyDisplayMode() {
  DXTimer1.SetEnabled(false);
  Host.SetFullScreen(Windowed == 0);
  // The frames must come back even when the save fails; the error still reaches the player.
  try {
    SaveSettings();
  } catch (...) {
    DXTimer1.SetEnabled(true);
    throw;
  }
  DXTimer1.SetEnabled(true);
}
