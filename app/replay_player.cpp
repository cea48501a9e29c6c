/*
 * Drives a game from a recorded entry stream through a cursor that only moves forward. Start puts
 * the form back into the recorded start state and seed, then starts a single-player game. Step
 * hands over events and timer runs, while the game itself pulls frames through Frame and
 * message-box closes through BoxShown; each of these must find its kind as the next entry, or the
 * replay fails. now_ follows the stamp of the last entry taken, so the game's clock reads the
 * recorded times.
 */
#include "app/replay_player.h"

#include <exception>

#include "world/player.h"

namespace {

// Both drawn and skipped frames are pulled by the frame loop, so Step rejects either kind and
// Frame accepts either.
bool IsFrame(replay::Kind kind) {
  return kind == replay::Kind::kFrame || kind == replay::Kind::kSkippedFrame;
}

}  // namespace

ReplayPlayer::ReplayPlayer(TForm1& form, const replay::Replay& replay, std::uint64_t start)
    : form_(form), replay_(replay), cursor_(replay.Begin()), start_(start), now_(start) {}

ReplayPlayer::~ReplayPlayer() {
  // The check leaves the pointer alone if another player has replaced this one.
  if (form_.Playback == this) form_.Playback = nullptr;
}

void ReplayPlayer::Start() {
  form_.Playback = this;
  const replay::Header& h = replay_.header();
  form_.RestoreStartState(h, start_);
  form_.Randomize(h.seed);
  form_.SinglePlayer = 1;
  // These are baselines, so that GameOver reports only what this game added to Timer1.
  ticks_before_ = form_.Timer1.Fires();
  countdown_before_ = form_.Timer1.EnabledMs(now_);
  // StartGame's BeginRecording sees Playback set and returns early, so it keeps the seed given
  // above instead of drawing a new one.
  form_.StartGame();
  pace_kept_ = form_.DXTimer1.Interval() == h.frame_interval;
}

std::uint64_t ReplayPlayer::NextAt() const {
  replay::Replay::Cursor peek = cursor_;
  // A copy is advanced so the real cursor stays put; with nothing left, the time reached so far is
  // returned.
  return peek.Done() ? now_ - start_ : peek.Next().at;
}

bool ReplayPlayer::Step() {
  if (over_ || !failure_.empty()) return false;
  if (cursor_.Done()) {
    Fail("unfinished");
    return false;
  }
  const replay::Entry e = cursor_.Next();
  now_ = start_ + e.at;
  if (IsFrame(e.kind) || e.kind == replay::Kind::kBoxClosed) {
    // A frame no timer drew, or a box the game did not show.
    Fail("out of step");
    return false;
  }
  // A handler that fails fails as it did when recorded; the desktop showed its error then, and
  // the replay holds that as an entry of its own.
  try {
    Play(e);
  } catch (const std::exception&) {
  }
  if (form_.DXTimer1.Interval() != replay_.header().frame_interval) pace_kept_ = false;
  // The game ended but entries remain, so the recording went further than this run did.
  if (over_ && !cursor_.Done()) Fail("out of step");
  return !over_ && failure_.empty();
}

void ReplayPlayer::Play(const replay::Entry& e) {
  using replay::Kind;
  switch (e.kind) {
    case Kind::kRun:
      form_.RunTimers(now_);
      break;
    case Kind::kKeyUp:
      form_.OnKeyUp(e.x, e.shift);
      break;
    case Kind::kKeyPress:
      form_.OnKeyPress(static_cast<char32_t>(e.x));
      break;
    case Kind::kMouseMove:
      form_.OnMouseMove(e.shift, e.x, e.y);
      break;
    case Kind::kMouseDown:
      form_.OnMouseDown(e.button, e.shift, e.x, e.y);
      break;
    case Kind::kMouseUp:
      form_.OnMouseUp(e.button, e.shift, e.x, e.y);
      break;
    case Kind::kClick:
      form_.OnClick();
      break;
    case Kind::kCloseRequest:
      form_.OnCloseRequest();
      break;
    case Kind::kActivate:
      form_.OnActivate();
      break;
    case Kind::kDeactivate:
      form_.OnDeactivate();
      break;
    case Kind::kMinimize:
      form_.OnMinimize();
      break;
    case Kind::kMaximize:
      form_.OnMaximize();
      break;
    case Kind::kCaptionDoubleClick:
      form_.OnCaptionDoubleClick();
      break;
    case Kind::kHandlerError:
      form_.OnHandlerError("");
      break;
    case Kind::kFrame:
    case Kind::kSkippedFrame:
    case Kind::kBoxClosed:
      break;
  }
}

std::optional<std::uint8_t> ReplayPlayer::Frame() {
  if (over_ || !failure_.empty()) return std::nullopt;
  replay::Replay::Cursor peek = cursor_;
  if (peek.Done() || !IsFrame(peek.Next().kind)) {
    Fail("out of step");
    return std::nullopt;
  }
  const replay::Entry e = cursor_.Next();
  // Skipped frames are not counted, so OnDrawn numbers only drawn frames, from 1.
  if (e.kind == replay::Kind::kSkippedFrame) return std::nullopt;
  ++frames_;
  return e.states;
}

void ReplayPlayer::Drawn(platform::DrawSurface& surface) {
  if (OnDrawn) OnDrawn(frames_, surface);
}

void ReplayPlayer::BoxShown() {
  replay::Replay::Cursor peek = cursor_;
  if (peek.Done() || peek.Next().kind != replay::Kind::kBoxClosed) {
    Fail("out of step");
    return;
  }
  // The clock jumps to the stamp at which the recorded box was closed.
  now_ = start_ + cursor_.Next().at;
}

void ReplayPlayer::GameOver() {
  if (over_) return;
  over_ = true;
  if (const TPlayer* local = form_.PlayerSprites[form_.LocalIndex]) {
    outcome_.score = local->PlainScore();
  }
  outcome_.level = form_.LevelNumber;
  outcome_.time_ms = now_ - start_;
  outcome_.countdown_ticks = form_.Timer1.Fires() - ticks_before_;
  outcome_.countdown_ms = form_.Timer1.EnabledMs(now_) - countdown_before_;
}

void ReplayPlayer::Fail(const char* why) {
  if (failure_.empty()) failure_ = why;
}
