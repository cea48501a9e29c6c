// klevaria-verify: takes the replays behind world scores from the world database, one at a time,
// plays each with the game's own rules, and marks it verified or rejected (with the reason), or
// leaves it pending. Any number of verifiers may share one database.
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "app/command_line.h"
#include "server/server_options.h"
#include "server/world_store.h"
#include "tools/common/scratch_game.h"
#include "tools/verify/replay_check.h"
#include "ui/game_paths.h"

namespace {

// Whole seconds from std::time; the lease deadline and the retry time handed to the store are both
// built from it.
std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The word printed for a verdict in the log line; "?" is returned only for a value outside the
// three enumerators.
const char* Word(verify::CheckResult::Verdict v) {
  switch (v) {
    case verify::CheckResult::Verdict::kVerified:
      return "verified";
    case verify::CheckResult::Verdict::kRejected:
      return "rejected";
    case verify::CheckResult::Verdict::kPending:
      return "pending";
  }
  return "?";
}

// kPending breaks out of the switch to the final return, so every verdict other than verified or
// rejected is settled as pending.
world::ReplayState StateOf(verify::CheckResult::Verdict v) {
  switch (v) {
    case verify::CheckResult::Verdict::kVerified:
      return world::ReplayState::kVerified;
    case verify::CheckResult::Verdict::kRejected:
      return world::ReplayState::kRejected;
    case verify::CheckResult::Verdict::kPending:
      break;
  }
  return world::ReplayState::kPending;
}

// Option values as parsed in main. All durations are in seconds, and once is 0 or 1 because that
// is the parser's range.
struct Settings {
  std::string db = "klevaria-world.db";
  std::string game_dir;
  std::vector<std::string> pending_versions;
  std::int64_t max_frames = static_cast<std::int64_t>(verify::kMaxFrames);
  std::int64_t time_limit = 300;
  std::int64_t retry = 3600;
  std::int64_t poll = 5;
  std::int64_t once = 0;
};

// Verifies until the queue is empty (with --once) or until stopped.
class Verifier {
 public:
  // The checks play in the scratch copy of the game, whose path gets a trailing slash; the time
  // limit in seconds becomes CheckRules' milliseconds.
  Verifier(const Settings& s, const std::filesystem::path& scratch)
      : settings_(s), store_(world::OpenWorldStore(s.db)) {
    rules_.game_dir = scratch.string() + "/";
    rules_.pending_versions = s.pending_versions;
    rules_.max_frames = static_cast<std::uint64_t>(s.max_frames);
    rules_.wall_limit = std::chrono::seconds(s.time_limit);
  }

  // stop_ is read under the mutex before each replay, so a stop request takes effect only once the
  // current replay is settled. This always returns true.
  bool Run() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return true;
      }
      // A replay was taken, so the next one is tried at once, without waiting.
      if (VerifyOne()) continue;
      if (settings_.once) return true;
      std::unique_lock lock(mutex_);
      // The predicate ends the wait early when Stop has run, including a Stop that came before the
      // wait began.
      wake_.wait_for(lock, std::chrono::seconds(settings_.poll), [this] { return stop_; });
    }
  }

  // Called through the stop callback given to signals.Serve in main; it sets the flag and wakes a
  // waiting Run.
  void Stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }

 private:
  // False when the queue had nothing to give.
  bool VerifyOne() {
    const std::int64_t now = Now();
    // The lease outlasts the wall-time limit, so nobody else takes a replay still being played.
    const auto q = store_->TakeReplay(now, now + settings_.time_limit + 60);
    // An empty result means no replay was due, and Run then waits or ends.
    if (!q) return false;
    const auto started = std::chrono::steady_clock::now();
    verify::CheckResult r;
    // The verdict defaults to kRejected, so both early branches reject the replay without playing
    // it.
    if (q->type != 0) {
      r.reason = "other table";
    } else if (store_->SeedStoredBefore(q->seed, q->token)) {
      r.reason = "copy";
    } else {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(q->body.data());
      // Only a replay that passes both store checks is played.
      r = verify::CheckReplay({bytes, q->body.size()}, q->score, rules_);
    }
    // The retry is measured from after the check, so with the defaults a replay that hit the 300 s
    // limit returns about 3900 s after it was taken. Settled verdicts pass 0.
    const std::int64_t retry_at =
        r.verdict == verify::CheckResult::Verdict::kPending ? Now() + settings_.retry : 0;
    store_->SettleReplay(q->token, StateOf(r.verdict), r.reason, retry_at);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    // The token stays out of the log; the seed names the game.
    char seed[17];
    // Sixteen hex digits plus the terminator fill the 17-byte buffer exactly.
    std::snprintf(seed, sizeof seed, "%016llx", static_cast<unsigned long long>(q->seed));
    std::cout << "seed " << seed << " score " << q->score << ": " << Word(r.verdict)
              << (r.reason.empty() ? "" : " (" + r.reason + ")") << ", " << r.frames
              << " frames in " << ms << " ms" << std::endl;
    return true;
  }

  // A reference to main's Settings, which outlives the Verifier.
  const Settings& settings_;
  std::unique_ptr<world::WorldStore> store_;
  verify::CheckRules rules_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  world::OptionParser parser("klevaria-verify", GameVersion());
  parser.Text("--db", "FILE|URL",
              "the world table's SQLite file, or a postgresql:// address (default " + s.db + ")",
              s.db);
  parser.Text("--game-dir", "DIR",
              "a game folder whose Data/ and Sound/ the replays are played with (default: this "
              "program's game)",
              s.game_dir);
  parser.Texts("--pending-version", "VERSION",
               "a release whose replays stay pending for a verifier of that release (repeat)",
               s.pending_versions);
  parser.Number("--max-frames", "frames a replay may hold at most (default 450000)", 1,
                100000000, s.max_frames);
  parser.Number("--time-limit", "seconds one replay may take; past them it stays pending "
                "(default 300)", 1, 86400, s.time_limit);
  parser.Number("--retry", "seconds before a pending replay is tried again (default 3600)", 1,
                30 * 86400, s.retry);
  parser.Number("--poll", "seconds between looks at an empty queue (default 5)", 1, 3600, s.poll);
  parser.Number("--once", "1: stop once the queue is empty (default 0)", 0, 1, s.once);
  // Parse returns an exit code when the program must end without doing any work.
  if (const auto exit_code = parser.Parse(argc, argv, std::cout, std::cerr)) return *exit_code;
  // With no --game-dir, the game found from this program's own folder is used.
  if (s.game_dir.empty()) s.game_dir = LocateGame(ProgramFolder()).DataDir;

  std::filesystem::path scratch;
  try {
    world::StopSignals signals;
    // The game writes its settings where it runs: a scratch folder of this process.
    scratch = tools::MakeScratchGame(s.game_dir, "klevaria-verify");
    Verifier verifier(s, scratch);
    std::cerr << "klevaria-verify " << GameVersion() << ": replays from "
              << world::DescribeDb(s.db) << "\n";
    // Serve runs Run and calls Stop when a stop is requested; its result decides the exit code.
    const bool ok = signals.Serve([&] { return verifier.Run(); }, [&] { verifier.Stop(); });
    // On the normal path the scratch game is removed; the catch path removes it with an
    // error_code, so a failed cleanup cannot throw again.
    std::filesystem::remove_all(scratch);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "klevaria-verify: " << e.what() << "\n";
    std::error_code ec;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
    return 1;
  }
}
