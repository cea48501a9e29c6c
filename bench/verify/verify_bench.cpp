// What replays cost: the size of a recorded game the bot plays throughout, and how many frames a
// second the verifier plays it back at (run it pinned to one core: taskset -c 0).
//
//   verify_bench [BOT_SEED] [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/form.h"
#include "platform/audio/recording_audio_device.h"
#include "platform/headless_host.h"
#include "platform/http/scripted_http_client.h"
#include "platform/keys.h"
#include "tests/support/game_folder.h"
#include "tools/match/bot.h"
#include "tools/verify/replay_check.h"

int main(int argc, char** argv) {
  // The bot seed defaults to 11 and the rounds to 3; atoi turns an argument that is not a number
  // into 0.
  const auto bot_seed = static_cast<std::uint32_t>(argc > 1 ? std::atoi(argv[1]) : 11);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  kvtest::GameFolder folder;
  platform::HeadlessHost host;
  platform::RecordingAudioDevice audio;
  platform::ScriptedHttpClient http;
  FormOptions options;
  options.app_dir = folder.Dir();
  // The game's seed is fixed at 5 and marked as given.
  options.seed = 5;
  options.seed_given = true;
  options.audio = &audio;
  options.http = &http;
  TForm1 form(host, options);
  form.FormCreate();
  while (form.MenuSel != 1) host.Press(vk::kDown);
  host.Press(vk::kReturn);
  match::Bot bot(bot_seed);
  // Each step lets the bot act, then advances the host 16 ms. The loop ends when the game records
  // a time, or after 2,000,000 steps (32,000 s of game time).
  for (int i = 0; i < 2000000 && form.LastGame.time_ms == 0; ++i) {
    bot.Play(form, host);
    host.Advance(16);
  }
  const TForm1::FinishedGame& game = form.LastGame;
  if (game.replay.empty()) {
    std::fprintf(stderr, "the game did not end\n");
    return 1;
  }
  const double minutes = static_cast<double>(game.time_ms) / 60000.0;
  // The rate is size / minutes × 10: for example, 30000 bytes over 3 minutes gives 100000 bytes
  // per ten minutes.
  std::printf("game: %.1f s, level %d, score %d; replay %zu bytes, %.0f bytes per ten minutes\n",
              static_cast<double>(game.time_ms) / 1000.0, game.level, game.score,
              game.replay.size(), static_cast<double>(game.replay.size()) / minutes * 10.0);

  // The verifier gets a game folder of its own.
  kvtest::GameFolder verifier;
  verify::CheckRules rules;
  rules.game_dir = verifier.Dir();
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    // Each round checks the replay against the recorded score, and frames per second are frames
    // divided by that round's seconds.
    const verify::CheckResult result =
        verify::CheckReplay(game.replay, static_cast<std::uint32_t>(game.score), rules);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("verified: %s%s, %llu frames in %.2f s: %.0f frames/s\n",
                result.verdict == verify::CheckResult::Verdict::kVerified ? "yes" : "no ",
                result.reason.c_str(), static_cast<unsigned long long>(result.frames), seconds,
                static_cast<double>(result.frames) / seconds);
  }
  return 0;
}
