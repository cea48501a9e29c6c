#include <chrono>
#include <stdexcept>
#include <thread>

#include "tools/common/scratch_game.h"
#include "tools/screens/screens.h"

namespace screens {

std::vector<Scenario>& Table() {
  static std::vector<Scenario> table;
  return table;
}

// The lobby's games stay on loopback, on ports of their own.
constexpr std::uint16_t kSessionPort = 47781;

Shooter::Shooter(const std::filesystem::path& game_dir, const std::filesystem::path& out_dir)
    : scratch_(tools::MakeScratchGame(game_dir, "klevaria-screens")),
      out_dir_(out_dir),
      game_dir_(game_dir) {
  FormOptions options;
  options.session_provider = 0;
  options.session_port = kSessionPort;
  options.app_dir = scratch_.string() + "/";
  options.seed = 1;
  options.seed_given = true;
  options.audio = &audio_;
  form_ = std::make_unique<TForm1>(host_, options);
  form_->FormCreate();
  Frames(2);
}

Shooter::~Shooter() {
  host_.SetWaitHook({});
  for (auto& p : peers_) p->host_.SetWaitHook({});
  peers_.clear();
  form_.reset();
  std::error_code ec;
  std::filesystem::remove_all(scratch_, ec);
}

void Shooter::Frames(int n) {
  if (peers_.empty()) {
    host_.Advance(16ull * static_cast<unsigned>(n));
    return;
  }
  for (int i = 0; i < n; ++i) StepAll(nullptr);
}

void Shooter::StepAll(Shooter* except) {
  if (except != this) host_.Advance(16);
  for (auto& p : peers_) {
    if (p.get() != except) p->host_.Advance(16);
  }
  // The network threads deliver in real time.
  std::this_thread::sleep_for(std::chrono::microseconds(500));
}

Shooter& Shooter::AddPeer() {
  peers_.push_back(std::make_unique<Shooter>(game_dir_, out_dir_));
  Shooter* peer = peers_.back().get();
  // Whoever waits for the network, the others go on meanwhile.
  peer->host_.SetWaitHook([this, peer](int) {
    StepAll(peer);
    peer->host_.Skip(16);
  });
  host_.SetWaitHook([this](int) {
    StepAll(this);
    host_.Skip(16);
  });
  return *peer;
}

void Shooter::Shot(const std::string& name) {
  // The settings lit by one frame's texts show from the next frame's sprites on.
  Frames(1);
  // Phase A of the blinking cursors: the frame about to be drawn has counter 1 (mod 32).
  TForm1& f = *form_;
  f.FrameCounter = static_cast<std::uint8_t>(f.FrameCounter & ~31);
  const std::uint8_t want = static_cast<std::uint8_t>(f.FrameCounter + 1);
  for (int i = 0; i < 8 && f.FrameCounter != want; ++i) Frames(1);
  const std::string path = (out_dir_ / (name + ".png")).string();
  if (!host_.Surface().SavePng(path)) throw std::runtime_error("cannot write " + path);
  written_.push_back(path);
}

}  // namespace screens
