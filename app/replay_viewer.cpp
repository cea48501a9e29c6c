/*
 * Parses the replay command line, then runs a ReplayPlayer as the host's event sink, mapping real
 * time to replay time through an anchor pair and a speed factor. Each change of speed re-anchors,
 * so played time stays continuous across it. NextDueMs turns the player's next due replay time
 * into a real time, and RunTimers steps the player through every frame due by now. Once the player
 * stops, the viewer lingers and then terminates the host. The destructor hands the host's events
 * back to the form.
 */
#include "app/replay_viewer.h"

#include "platform/keys.h"

namespace {

// How long the last picture stays before the window closes.
constexpr std::uint64_t kLingerMs = 3000;
// Space doubles the speed, 1 → 2 → 4 → 8, and from 8 goes back to 1.
constexpr int kFastest = 8;

}  // namespace

std::optional<ReplayViewRequest> ReplayViewArguments(const std::vector<std::string>& args,
                                                     std::string& error) {
  ReplayViewRequest request;
  bool wanted = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--replay") {
      if (i + 1 >= args.size()) {
        error = "--replay needs a file";
        return std::nullopt;
      }
      request.file = args[++i];
      wanted = true;
    } else if (args[i] == "--shot") {
      if (i + 2 >= args.size()) {
        error = "--shot needs a frame and a file";
        return std::nullopt;
      }
      const std::string& frame = args[++i];
      // At most nine digits keeps stoul below 2^32. Zero is refused because shot_frame 0 means no
      // shot.
      if (frame.empty() || frame.size() > 9 ||
          frame.find_first_not_of("0123456789") != std::string::npos || std::stoul(frame) == 0) {
        error = "--shot: not a frame number: " + frame;
        return std::nullopt;
      }
      request.shot_frame = std::stoul(frame);
      request.shot_path = args[++i];
    }
  }
  // Returns nullopt without --replay. `error` is written only when --shot came alone, and
  // otherwise keeps whatever the caller put in it.
  if (!wanted) {
    if (request.shot_frame != 0) error = "--shot goes with --replay";
    return std::nullopt;
  }
  return request;
}

ReplayViewer::ReplayViewer(TForm1& form, platform::Host& host, const replay::Replay& replay,
                           const ReplayViewRequest& request)
    : form_(form),
      host_(host),
      request_(request),
      player_(form, replay, host.NowMs()),
      anchor_real_(host.NowMs()) {
  player_.OnDrawn = [this](std::uint64_t frame, platform::DrawSurface& surface) {
    // Runs for each drawn frame. A save happens only when both a frame and a path were requested.
    if (frame == request_.shot_frame && !request_.shot_path.empty())
      shot_saved_ = surface.SavePng(request_.shot_path);
  };
  host_.SetSink(this);
  player_.Start();
}

ReplayViewer::~ReplayViewer() { host_.SetSink(&form_); }

std::uint64_t ReplayViewer::PlayedAt(std::uint64_t now) const {
  // Example: anchor_played_ 1000, anchor_real_ 5000, speed 4, now 5250 gives 1000 + 250 × 4 =
  // 2000.
  return anchor_played_ + (now - anchor_real_) * static_cast<std::uint64_t>(speed_);
}

void ReplayViewer::OnKeyDown(int vk, unsigned) {
  if (vk == vk::kEscape) {
    host_.Terminate();
  } else if (vk == vk::kSpace) {
    const std::uint64_t now = host_.NowMs();
    // The played time is banked at the old speed before the speed changes. Otherwise the whole
    // span since the last anchor would be counted again at the new speed.
    anchor_played_ = PlayedAt(now);
    anchor_real_ = now;
    speed_ = speed_ >= kFastest ? 1 : speed_ * 2;
  }
}

std::uint64_t ReplayViewer::NextDueMs() {
  if (ended_at_) return *ended_at_ + kLingerMs;
  const std::uint64_t due = player_.NextAt();
  // A frame already due gives anchor_real_, which is no later than now.
  if (due <= anchor_played_) return anchor_real_;
  const auto speed = static_cast<std::uint64_t>(speed_);
  // Ceiling division: due 2003, anchored at 2000, speed 4 gives (3 + 3) / 4 = 1 ms. Rounding down
  // would wake before the frame is due.
  return anchor_real_ + (due - anchor_played_ + speed - 1) / speed;
}

void ReplayViewer::RunTimers(std::uint64_t now_ms) {
  if (ended_at_) {
    if (now_ms >= *ended_at_ + kLingerMs) host_.Terminate();
    return;
  }
  const std::uint64_t played = PlayedAt(now_ms);
  bool going = true;
  while (going && player_.NextAt() <= played) going = player_.Step();
  // From here NextDueMs answers ended_at_ + kLingerMs.
  if (!going) ended_at_ = now_ms;
}
