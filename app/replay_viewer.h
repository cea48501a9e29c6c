// Watching a replay in the window: the game plays it with the usual scene and HUD at the game's
// own pace. Space speeds it up (twice, four and eight times, then back), Escape or the window's
// close box leaves; every other input is ignored. The window closes a few seconds after the
// game's end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/form.h"
#include "app/replay_player.h"
#include "codecs/replay.h"
#include "platform/host.h"

struct ReplayViewRequest {
  std::string file;
  // Saves the picture of this frame (counted from 1) as a PNG file.
  std::uint64_t shot_frame = 0;
  std::string shot_path;
};

// The replay request in `args` (--replay FILE [--shot FRAME PATH]); an error text in `error` when
// the arguments are wrong.
std::optional<ReplayViewRequest> ReplayViewArguments(const std::vector<std::string>& args,
                                                     std::string& error);

class ReplayViewer final : public platform::EventSink {
 public:
  // `form` has run FormCreate; the viewer takes the host's events from now on.
  ReplayViewer(TForm1& form, platform::Host& host, const replay::Replay& replay,
               const ReplayViewRequest& request);
  ~ReplayViewer() override;
  ReplayViewer(const ReplayViewer&) = delete;
  ReplayViewer& operator=(const ReplayViewer&) = delete;

  // Why the replay stopped short of its game's end; empty when it played to the end.
  const std::string& Failure() const { return player_.Failure(); }
  // How the game ended, once it has.
  const ReplayPlayer::Outcome& Result() const { return player_.Result(); }
  bool ShotSaved() const { return shot_saved_; }
  // Replay time per real time.
  int Speed() const { return speed_; }

  // EventSink
  void OnKeyDown(int vk, unsigned shift) override;
  void OnKeyUp(int, unsigned) override {}
  void OnKeyPress(char32_t) override {}
  void OnMouseMove(unsigned, int, int) override {}
  void OnMouseDown(int, unsigned, int, int) override {}
  void OnMouseUp(int, unsigned, int, int) override {}
  void OnClick() override {}
  void OnCloseRequest() override { host_.Terminate(); }
  void OnQuitSignal(int) override { host_.Terminate(); }
  void OnActivate() override {}
  void OnDeactivate() override {}
  void OnMinimize() override {}
  void OnMaximize() override {}
  void OnCaptionDoubleClick() override {}
  void OnWake() override {}
  void OnHandlerError(const std::string&) override {}
  std::uint64_t NextDueMs() override;
  void RunTimers(std::uint64_t now_ms) override;

 private:
  // The replay's time, from its start, at real time `now`.
  std::uint64_t PlayedAt(std::uint64_t now) const;

  TForm1& form_;
  platform::Host& host_;
  ReplayViewRequest request_;
  ReplayPlayer player_;
  int speed_ = 1;
  // Real time and replay time at the last change of speed.
  std::uint64_t anchor_real_ = 0;
  std::uint64_t anchor_played_ = 0;
  std::optional<std::uint64_t> ended_at_;
  bool shot_saved_ = false;
};
