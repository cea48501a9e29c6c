// The way into a game and out of it, and the five timers that pace it: the level countdown
// (Timer1), the still world between levels and while paused (Timer2), the game-over sequence
// (Timer3), the time bonus of a won level (Timer4) and the match's score reports (Timer5).
#include <cstdint>
#include <vector>

#include "app/form.h"
#include "codecs/game_message.h"
#include "codecs/world_score.h"
#include "engine/image_list.h"
#include "engine/sprite.h"
#include "net/dxplay.h"
#include "ui/menu_widgets.h"
#include "world/level.h"
#include "world/player.h"
#include "world/scenery.h"

namespace {

constexpr const char* kMusicFailure = "Can't load music.";

}  // namespace

void TForm1::PutUpGameScene(int background, int buttons) {
  if (Background) Background->Kill();
  for (int i = 1; i <= buttons; ++i) {
    if (MenuButtons[i]) MenuButtons[i]->Kill();
    MenuButtons[i] = nullptr;
  }
  Background = Engine().Spawn<TFon>(*this, background);
  LimitTimeSprite = Engine().Spawn<TLimitTime>(*this);
  WaveSprite = Engine().Spawn<TVolna>(*this);
  LevelNumber = 0;
  Paused = 0;
  EndConfirmed = false;
  SetCursorVisible(false);
  if (MusicOn == 1) LoadAndPlaySong("Sound/2.xm", kMusicFailure);
}

void TForm1::BeginMatch(std::uint8_t menu_sel_saved) {
  if (LobbyBack) LobbyBack->Kill();
  LobbyBack = nullptr;
  ResultsTable = Engine().Spawn<TTable>(*this);
  PreparePlayPictures();
  MenuSelSaved = menu_sel_saved;
  LevelsLeft = LevelCount;
  if (TPlayer* local = PlayerSprites[LocalIndex]) {
    local->Wins = 0;
    local->Penalty = 0;
  }
  // Whoever hosts while the match runs turns newcomers away before anybody lists them.
  if (SessionOpen()) DXPlay1->SetJoinable(false);
  Screen = "Game";
  InMatch = true;
  FinalCount = 0;
  RebuildStandings();
  Timer5.SetEnabled(true);
  NextLevel(0);
}

void TForm1::ShowFinalStandings() {
  if (Screen == "ExitGame?") {
    // Nothing is left to leave: the standings take the question's place.
    FreeQuestion();
    Screen = "Game";
  }
  for (int p = 0; p < SessionPlayerCount() && p < 6; ++p) {
    if (PlayerSprites[p]) PlayerSprites[p]->Visible = false;
  }
  TPlayer* local = PlayerSprites[LocalIndex];
  if (local) local->Penalty = static_cast<std::uint16_t>(local->Penalty + MissedPoints(*this));
  FreezeStandings();
  InMatch = false;
  Paused = 1;
  LevelIntro = false;
  Timer1.SetEnabled(false);
  Timer2.SetEnabled(true);
  if (ResultsTable) ResultsTable->Visible = true;
  Timer5.SetEnabled(false);
  SetCursorVisible(true);
  // Our final word on our score first, then the request for everybody's: otherwise the others
  // never learn the missed points just added.
  if (local) {
    SendLong(game_message::Type::kScoreReport, 0, 0, local->Penalty,
             static_cast<std::uint32_t>(local->Score));
  }
  SendShort(game_message::Type::kScoreRequest, 0);
}

void TForm1::FreezeStandings() {
  FinalCount = 0;
  for (int p = 0; p < SessionPlayerCount() && p < 6; ++p) {
    const TPlayer* player = PlayerSprites[p];
    if (player == nullptr || player->Dying()) continue;
    FinalIds[FinalCount] = player->PlayerId;
    FinalRows[FinalCount] = StandingsRowOf(*player);
    ++FinalCount;
  }
  StandingsChanged = true;
}

void TForm1::StartGame() {
  if (SinglePlayer != 1 && !IsHost()) return;
  StandingsChanged = true;
  LeaveToMenu = false;

  if (SinglePlayer == 1) {
    // A fresh seed for every game, which its replay keeps.
    BeginRecording();
    PutUpGameScene(Random(3) + 1, 7);
    LocalIndex = 0;
    PlayerSprites[0] = Engine().Spawn<TPlayer>(*this, 0);
    MenuSelSaved = 7;
    PlayerSprites[LocalIndex]->SetPlainScore(0);
    PreparePlayPictures();
    Screen = "Game";
    NextLevel(0);
    return;
  }

  // A match, started by the host once every player is ready.
  for (int p = 0; p < SessionPlayerCount() && p < 6; ++p) {
    if (PlayerSprites[p] && PlayerSprites[p]->Ready == 0) return;
  }
  for (int p = 0; p < SessionPlayerCount() && p < 6; ++p) {
    if (PlayerSprites[p]) PlayerSprites[p]->Ready = 2;
  }
  PutUpGameScene(Random(3) + 1, 4);
  BeginMatch(7);
  SendShort(game_message::Type::kMatchStart, 0);
}

void TForm1::PreparePlayPictures() {
  GameImgs->Items.Prepare();
  DXImageList1->Find(kQuestionImage).Prepare();
  std::vector<TSprite*> walk{&Engine()};
  while (!walk.empty()) {
    TSprite* s = walk.back();
    walk.pop_back();
    if (auto* image_sprite = dynamic_cast<TImageSprite*>(s); image_sprite && image_sprite->Image) {
      image_sprite->Image->Prepare();
    }
    for (int i = 0; i < s->Count(); ++i) walk.push_back(s->Items(i));
  }
}

void TForm1::StartAsMember(std::uint8_t background) {
  BackgroundNumber = background;
  StandingsChanged = true;
  LeaveToMenu = false;
  PutUpGameScene(background, 4);
  for (TPlayer* p : PlayerSprites) {
    if (p) p->Ready = 2;
  }
  LastSentType = {};
  BeginMatch(1);
}

void TForm1::EndGame() {
  if (SoundOn == 1) StopAllWaves();
  SetCursorVisible(true);
  Paused = 1;
  Timer1.SetEnabled(false);
  Timer2.SetEnabled(true);
  Timer3.SetEnabled(false);
  if (!EndConfirmed) {
    MenuSel = 1;
    Screen = "ExitGame?";
    OpenQuestion();
    return;
  }

  if (SinglePlayer == 1) GameFinished();
  for (int k = 1; k <= 10; ++k) {
    if (ToDoIcons[k]) ToDoIcons[k]->Shown = false;
  }
  Timer1.SetEnabled(false);
  Timer2.SetEnabled(false);
  TPlayer* local = PlayerSprites[LocalIndex];

  if (SinglePlayer == 1) {
    // A score that went below zero never earns a row.
    if (local && Qualifies(local->PlainScore(), HighScores)) {
      Screen = "EnterName";
      Submitting = false;
      Paused = 1;
      Timer1.SetEnabled(false);
      Timer2.SetEnabled(true);
      if (CheckBox) CheckBox->Visible = true;
      OpenQuestion();
      return;
    }
  } else if (!LeaveToMenu) {
    // This machine's match is over: show the final standings.
    ShowFinalStandings();
    return;
  }

  // Teardown.
  if (SinglePlayer == 1) {
    if (local) local->KillAll();
  } else {
    // Every slot: a session lost during the match has emptied the player list already.
    KillPlayerSprites();
    if (ResultsTable) ResultsTable->Kill();
    ResultsTable = nullptr;
    InMatch = false;
    FinalCount = 0;
  }
  TearDownGameScene();
  BuildMainMenu();
}

void TForm1::TearDownGameScene() {
  // Fish, objects and bubbles remove themselves once the screen is no longer "Game".
  if (WaveSprite) WaveSprite->Kill();
  WaveSprite = nullptr;
  if (LimitTimeSprite) LimitTimeSprite->KillBoth();
  LimitTimeSprite = nullptr;
  if (Background) Background->KillWithWeeds();
  Background = Engine().Spawn<TFon>(*this, 0);
  if (MusicOn == 1) LoadAndPlaySong("Sound/1.xm", kMusicFailure);
}

void TForm1::Timer1Timer() {
  if (TimeLeft > 0) {
    --TimeLeft;
    return;
  }
  if (SinglePlayer == 0) {
    NextLevel(1);
    return;
  }
  StopAllWaves();
  Screen = "GameOver";
  PlayWave("Over");
  OpenQuestion();
  EndConfirmed = true;
  Paused = 1;
  Timer1.SetEnabled(false);
  Timer2.SetEnabled(true);
  Timer3.SetEnabled(true);
}

void TForm1::Timer2Timer() {
  // During a match the final standings also hold the world still; only the level intro ends.
  if (SinglePlayer == 0 && Screen == "Game" && !LevelIntro) return;
  if (Paused || Timer4.Enabled()) return;
  ReleaseWorld();
  if (TPlayer* local = PlayerSprites[LocalIndex]) local->Visible = true;
  Screen = "Game";
  LevelIntro = false;
}

void TForm1::Timer3Timer() {
  if (Screen == "GameOver") {
    Screen = "GameOver2";
  } else if (Screen == "GameOver2") {
    Timer2.SetEnabled(false);
    FreeQuestion();
    EndGame();
  }
}

void TForm1::Timer4Timer() {
  if (TimeLeft < 100) {
    Timer4.SetEnabled(false);
    NextLevel(5);
    return;
  }
  TimeLeft -= 100;
  if (TPlayer* local = PlayerSprites[LocalIndex]) local->AddScore(5);
}

void TForm1::Timer5Timer() {
  RebuildStandings();
  if (const TPlayer* local = PlayerSprites[LocalIndex]) {
    SendLong(game_message::Type::kScoreReport, 0, 0, local->Penalty,
             static_cast<std::uint32_t>(local->Score));
  }
}
