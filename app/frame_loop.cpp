// The frame loop: one tick of DXTimer1 draws one frame. The world advances per frame, not per
// elapsed time; only the level countdown follows the clock.
#include <cstdint>
#include <cstdio>

#include "app/form.h"
#include "engine/input.h"
#include "engine/sprite.h"
#include "world/fish.h"
#include "world/objects.h"
#include "world/player.h"
#include "world/scenery.h"

void TForm1::DXTimer1Timer(int /*lag_count*/) {
  // A replay that plays gives the frame as it was: skipped, or drawn with its input states.
  if (Playback) {
    const std::optional<std::uint8_t> states = Playback->Frame();
    if (!states) return;
    DXInput1->SetDirections(*states);
  } else {
    if (!DXDraw1.CanDraw()) {
      Record(replay::Kind::kSkippedFrame);
      return;
    }
    DXInput1->Update();
    Record(replay::Kind::kFrame, 0, 0, 0, 0, DXInput1->Directions());
  }
  platform::DrawSurface& surface = DXDraw1.Surface();
  surface.Fill(0);
  FrameCounter = static_cast<std::uint8_t>(FrameCounter + 1);

  DXSpriteEngine1->Move(FrameCounter);
  DXSpriteEngine1->Purge();
  DXSpriteEngine1->Render();

  if (Screen == "Options") DrawOptionsTexts();
  DrawCreditsLine();
  if (Screen == "HiScores") DrawHiScoresTable();
  if (Screen == "MP") DrawGamesScreen();
  if (Screen == "MP2") DrawReadyRoom();
  if (Screen == "EnterIP") DrawEnterIP();
  if (Screen == "EnterName") DrawEnterName();
  if (Screen == "Game") {
    GameStep();
    DrawHud();
  }
  if (Screen == "GameOver" || Screen == "GameOver2") DrawGameOver();
  if (Screen == "Exit?" || Screen == "ExitGame?") DrawQuestion();
  DrawNotice();
  AnnouncePlayState();

  if (Playback) Playback->Drawn(surface);
  surface.Flip();
  if (Options.log_frame_rate && FrameCounter == 0) {
    std::fprintf(stderr, "frames per second: %d\n", DXTimer1.FrameRate());
  }
}

void TForm1::GameStep() {
  if (!Timer2.Enabled()) {
    const bool spawns = Spawns();
    if (SinglePlayer == 1) CatchTextStep();
    if (spawns) {
      // The table takes the new sprite only once it exists: it holds live sprites only.
      if (Random(50) == 0 && FishCount < 10) {
        if (TFish* fish = TFish::Create(*this, 0, 0, 0, 0)) FishTable[++FishCount] = fish;
      }
      if (Random(200) == 0 && ObjCount < 10) {
        if (TObjcts* obj = TObjcts::Create(*this, 0, 0, 0, 0)) ObjTable[++ObjCount] = obj;
      }
    }
    if (Random(400) == 0) BubbleSprite = Engine().Spawn<TPuzir>(*this);
  }
}

void TForm1::CatchTextStep() {
  if (!CatchPopupActive) return;
  TPlayer* local = PlayerSprites[LocalIndex];
  if (CatchPopupY > 130) {
    CatchPopupY = static_cast<std::uint16_t>(CatchPopupY - 3);
    DrawCatchText();
    if (CatchPopupSound && SoundOn == 1) PlayWave("Poimal");
    CatchPopupSound = false;
  } else {
    CatchPopupY = local ? static_cast<std::uint16_t>(local->Y) : 0;
    CatchPopupPoints = 0;
    CatchPopupActive = false;
  }
}

StandingsRow TForm1::StandingsRowOf(const TPlayer& player) {
  return {player.DisplayName.substr(0, 12), UnmaskScore(static_cast<std::uint32_t>(player.Score)),
          player.Penalty, player.Wins};
}

void TForm1::RebuildStandings() {
  int n = 0;
  if (FinalCount > 0) {
    // A player who left since keeps the row last known of it.
    for (int i = 0; i < FinalCount && i < 6; ++i) {
      for (const TPlayer* player : PlayerSprites) {
        if (player && !player->Dying() && player->PlayerId == FinalIds[i]) {
          FinalRows[i] = StandingsRowOf(*player);
        }
      }
      Standings[n++] = FinalRows[i];
    }
  } else {
    // A departing player's place is already empty while the session still counts it.
    for (int p = 0; p < SessionPlayerCount() && p < 6; ++p) {
      const TPlayer* player = PlayerSprites[p];
      if (player && !player->Dying()) Standings[n++] = StandingsRowOf(*player);
    }
  }
  StandingsCount = static_cast<std::uint8_t>(n);
  SortStandings(Standings, n, StandingsBest, StandingsSwap);
}

void TForm1::SortStandings(std::array<StandingsRow, 6>& rows, int n, std::int32_t& best_out,
                           StandingsRow& swap) {
  // Selection by net score, highest first; the first met of equal rows goes up first, and a row
  // at -9999 or below is never chosen, so such rows end up after all others.
  auto net = [](const StandingsRow& r) {
    return static_cast<std::int64_t>(r.Score) - static_cast<std::int64_t>(r.Penalty);
  };
  for (int i = 0; i < n; ++i) {
    std::int64_t best_net = -9999;
    int best = i;
    for (int j = i; j < n; ++j) {
      if (net(rows[j]) > best_net) {
        best_net = net(rows[j]);
        best = j;
      }
    }
    best_out = static_cast<std::int32_t>(best_net);
    if (best > i) {
      swap = rows[i];
      rows[i] = rows[best];
      rows[best] = swap;
    }
  }
}
