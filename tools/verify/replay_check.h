// What the verifier makes of one replay: the game's own rules play it headless, off-screen,
// without sound, and what they reach is held against what its submission said. The score and
// name come from the submission, never from the replay.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace verify {

// Frames a replay may hold at most: two hours at the game's pace.
inline constexpr std::uint64_t kMaxFrames = 2 * 3600 * 1000 / 16;
// The frame interval every fair game keeps.
inline constexpr std::uint16_t kFrameInterval = 16;

struct CheckRules {
  // A game folder whose Data/ the verifier plays with (a scratch folder of its own: the game
  // writes its settings there).
  std::string game_dir;
  // Releases other than this build's whose replays wait for a verifier of their own.
  std::vector<std::string> pending_versions;
  std::uint64_t max_frames = kMaxFrames;
  // Past this, the replay stays pending for another try.
  std::chrono::milliseconds wall_limit{std::chrono::minutes(5)};
};

struct CheckResult {
  enum class Verdict { kVerified, kRejected, kPending };
  Verdict verdict = Verdict::kRejected;
  // Rejected: "score differs", "pace changed", "clock irregular", "other data", "too long",
  // "other version", "not a replay", "out of step", "unfinished". Pending: "listed version",
  // "time limit".
  std::string reason;
  std::int32_t score = 0;
  std::uint16_t level = 0;
  std::uint64_t time_ms = 0;
  std::uint64_t frames = 0;
};

// Plays `bytes` and holds the outcome against `submitted_score`.
CheckResult CheckReplay(std::span<const std::uint8_t> bytes, std::uint32_t submitted_score,
                        const CheckRules& rules);

}  // namespace verify
