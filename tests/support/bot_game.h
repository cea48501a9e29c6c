// A whole single-player game as a player plays it from the main menu, steered by the match bot
// (or left alone, when the hook never goes down and the first level's time runs out), and
// recorded as every single-player game is.
#pragma once

#include <cstdint>

#include "app/form.h"
#include "platform/keys.h"
#include "tests/support/game_fixture.h"
#include "tools/match/bot.h"

namespace kvtest {

// Starts a game from the main menu ("Новая игра" and Enter) and plays it until it is over; its
// replay and outcome are then the form's LastGame. The bot (seeded with `bot_seed`; 0: none)
// fishes for the first `bot_frames` frames and then lets go, so that the level then running
// ends with its time. False when the game is not over within `max_frames`.
inline bool PlayWholeGame(Game& g, std::uint32_t bot_seed, int bot_frames = 1500,
                          int max_frames = 100000) {
  while (g.form->MenuSel != 1) g.host.Press(vk::kDown);
  g.host.Press(vk::kReturn);
  match::Bot bot(bot_seed);
  for (int i = 0; i < max_frames; ++i) {
    if (g.form->LastGame.time_ms > 0) return true;
    if (bot_seed != 0 && i < bot_frames) bot.Play(*g.form, g.host);
    if (i == bot_frames) {
      for (const int key : {vk::kLeft, vk::kRight, vk::kDown}) g.host.HoldKey(key, false);
    }
    g.Frames(1);
  }
  return g.form->LastGame.time_ms > 0;
}

}  // namespace kvtest
