// Plays a replay into a game: the game starts from the state and seed its recording started
// from, and is given every recorded event and run of the timers at its clock value, and each
// frame its recorded input states. The game's own rules do the rest; the player only checks
// that what they ask for (a frame, a message box) is what the replay holds next, and stops at
// the game's end or as soon as the two part ways.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/form.h"
#include "codecs/replay.h"

class ReplayPlayer final : public ReplayFeed {
 public:
  // `form` has run FormCreate and shows the main menu; the game starts at clock value `start`
  // (any value: only differences count). The player plays into the form until it is destroyed.
  ReplayPlayer(TForm1& form, const replay::Replay& replay, std::uint64_t start);
  ~ReplayPlayer() override;
  ReplayPlayer(const ReplayPlayer&) = delete;
  ReplayPlayer& operator=(const ReplayPlayer&) = delete;

  // Starts the game as its recording did.
  void Start();
  // Gives the game the next entry. False once there is nothing more to give: the game is over,
  // or the replay cannot go on (Failure says why).
  bool Step();
  // The clock value, from the game's start, of the entry the next Step gives.
  std::uint64_t NextAt() const;

  bool Over() const { return over_; }
  // Why the replay stopped short of its game's end: "out of step" (the rules ask for a frame
  // or a box the replay does not hold there, or the replay holds more after the end) or
  // "unfinished" (it ends before its game does). Empty while it plays.
  const std::string& Failure() const { return failure_; }
  // Whether the frame interval stayed what it was at the start throughout.
  bool PaceKept() const { return pace_kept_; }
  std::uint64_t FramesPlayed() const { return frames_; }

  // The game at its end.
  struct Outcome {
    std::int32_t score = 0;
    std::uint16_t level = 0;
    std::uint64_t time_ms = 0;  // from the start to the end
    // The level countdown: how often it ticked, and for how long it ran.
    std::uint64_t countdown_ticks = 0;
    std::uint64_t countdown_ms = 0;
  };
  const Outcome& Result() const { return outcome_; }

  // Told of each frame drawn, with its number from 1, before it is shown.
  std::function<void(std::uint64_t frame, platform::DrawSurface& surface)> OnDrawn;

  // ReplayFeed
  std::uint64_t Now() const override { return now_; }
  std::optional<std::uint8_t> Frame() override;
  void Drawn(platform::DrawSurface& surface) override;
  void BoxShown() override;
  void GameOver() override;

 private:
  void Play(const replay::Entry& e);
  void Fail(const char* why);

  TForm1& form_;
  const replay::Replay& replay_;
  replay::Replay::Cursor cursor_;
  std::uint64_t start_;
  std::uint64_t now_;
  std::uint64_t frames_ = 0;
  std::uint64_t ticks_before_ = 0;
  std::uint64_t countdown_before_ = 0;
  bool over_ = false;
  bool pace_kept_ = true;
  std::string failure_;
  Outcome outcome_;
};
