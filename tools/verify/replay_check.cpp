/*
 * Plays one submitted replay under the game's own rules in a headless bench and turns what it
 * reaches into a verdict. Cheap checks come first: the bytes must read as a replay, come from this
 * build's version (or a listed one, which stays pending), stay under the frame cap, keep the frame
 * interval and match the bench's data digest. Only then does play start, one step at a time, with
 * a look at the wall clock every kStepsPerLook steps; past the limit the replay stays pending. A
 * finished game must have kept pace, ticked its countdown regularly and reached exactly the
 * submitted score to be verified.
 */
#include "tools/verify/replay_check.h"

#include <algorithm>
#include <memory>

#include "app/command_line.h"
#include "app/form.h"
#include "app/replay_player.h"
#include "codecs/replay.h"
#include "platform/audio/recording_audio_device.h"
#include "platform/headless_host.h"
#include "platform/http/scripted_http_client.h"

namespace verify {
namespace {

// The countdown must have ticked for this share of the ticks its time was due (in percent).
constexpr std::uint64_t kMinTicksPercent = 95;
// The countdown's period.
constexpr std::uint64_t kCountdownMs = 10;
// Steps between looks at the wall clock.
constexpr int kStepsPerLook = 512;

// Builds a rejection with its reason; score, level, time and frames stay at zero.
CheckResult Rejected(const char* reason) {
  CheckResult r;
  r.verdict = CheckResult::Verdict::kRejected;
  r.reason = reason;
  return r;
}

// A game as the verifier runs it: headless, silent, offline, not recorded.
struct Bench {
  // audio and http are declared before form, so they already exist when their addresses go into
  // the options, and form, the last member, is destroyed first.
  explicit Bench(const std::string& game_dir) {
    FormOptions options;
    options.app_dir = game_dir;
    options.seed_given = true;
    options.audio = &audio;
    options.http = &http;
    options.record_games = false;
    form = std::make_unique<TForm1>(host, options);
    form->FormCreate();
  }
  platform::HeadlessHost host;
  platform::RecordingAudioDevice audio;
  platform::ScriptedHttpClient http;
  std::unique_ptr<TForm1> form;
};

}  // namespace

CheckResult CheckReplay(std::span<const std::uint8_t> bytes, std::uint32_t submitted_score,
                        const CheckRules& rules) {
  const auto started = std::chrono::steady_clock::now();
  const auto replay = replay::Read(bytes);
  if (!replay) return Rejected("not a replay");
  const replay::Header& h = replay->header();
  if (h.game_version != GameVersion()) {
    if (std::find(rules.pending_versions.begin(), rules.pending_versions.end(),
                  h.game_version) != rules.pending_versions.end()) {
      CheckResult r;
      r.verdict = CheckResult::Verdict::kPending;
      r.reason = "listed version";
      return r;
    }
    return Rejected("other version");
  }
  if (replay->Frames() > rules.max_frames) return Rejected("too long");
  if (h.frame_interval != kFrameInterval) return Rejected("pace changed");

  Bench bench(rules.game_dir);
  replay::Header ours;
  // Our header takes this build's data digest, so a replay made against other game data is
  // rejected before it is played.
  bench.form->StampIdentity(ours);
  if (ours.data_digest != h.data_digest) return Rejected("other data");

  // Any clock value will do: only differences count.
  ReplayPlayer player(*bench.form, *replay, bench.host.NowMs());
  player.Start();
  // Counting from 1 puts the first clock look on step 512, not on step 0.
  for (int steps = 1; player.Step(); ++steps) {
    if (steps % kStepsPerLook == 0 &&
        std::chrono::steady_clock::now() - started > rules.wall_limit) {
      CheckResult r;
      r.verdict = CheckResult::Verdict::kPending;
      r.reason = "time limit";
      r.frames = player.FramesPlayed();
      return r;
    }
  }
  CheckResult r;
  const ReplayPlayer::Outcome& out = player.Result();
  r.score = out.score;
  r.level = out.level;
  r.time_ms = out.time_ms;
  r.frames = player.FramesPlayed();
  // A failure the player reports takes precedence over "unfinished" as the reason.
  if (!player.Over() || !player.Failure().empty()) {
    r.reason = player.Failure().empty() ? "unfinished" : player.Failure();
  } else if (!player.PaceKept()) {
    r.reason = "pace changed";
  } else if (out.countdown_ticks * 100 < out.countdown_ms / kCountdownMs * kMinTicksPercent) {
    r.reason = "clock irregular";
  } else if (out.score < 0 || static_cast<std::uint32_t>(out.score) != submitted_score) {
    r.reason = "score differs";
  } else {
    r.verdict = CheckResult::Verdict::kVerified;
  }
  return r;
}

}  // namespace verify
