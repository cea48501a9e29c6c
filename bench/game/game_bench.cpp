// Frames per second of the whole headless game in play: input, sprite moves and hit tests,
// rendering of the full scene and the HUD, with ten fish, ten objects and bubbles alive.
// The frame budget is 16 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/form.h"
#include "engine/sprite.h"
#include "net/dxplay.h"
#include "platform/audio/recording_audio_device.h"
#include "platform/headless_host.h"
#include "platform/keys.h"
#include "tests/support/free_port.h"
#include "tests/support/game_folder.h"
#include "world/fish.h"
#include "world/objects.h"
#include "world/player.h"
#include "world/scenery.h"

namespace {

// The level in play: its countdown stopped, and its targets out of reach of the fish the hook
// lands meanwhile (a met target list ends the level: a still world, then the next level or the
// match's standings).
void KeepPlaying(TForm1& f) {
  f.Timer1.SetEnabled(false);
  f.TimeLeft = f.TimeLimit * 100;
  // More than the ten fish in the water could meet in one landing.
  for (int i = 1; i <= f.TargetCount && i <= 10; ++i) f.CatchTargets[i].Count = 11;
}

// Ten fish and ten objects in the water and in their tables, and a few bubbles rising.
void FillTheWater(TForm1& f) {
  f.FishTable.fill(nullptr);
  f.ObjTable.fill(nullptr);
  f.FishCount = f.ObjCount = 0;
  int bubbles = 0;
  TSpriteEngine& e = f.Engine();
  for (int i = 0; i < e.Count(); ++i) {
    TSprite* s = e.Items(i);
    if (s->Dying()) continue;
    if (auto* x = dynamic_cast<TFish*>(s); x && f.FishCount < 10) f.FishTable[++f.FishCount] = x;
    if (auto* x = dynamic_cast<TObjcts*>(s); x && f.ObjCount < 10) f.ObjTable[++f.ObjCount] = x;
    bubbles += dynamic_cast<TPuzir*>(s) != nullptr;
  }
  while (f.FishCount < 10) f.FishTable[++f.FishCount] = TFish::Create(f, 0, 0, 0, 0);
  while (f.ObjCount < 10) f.ObjTable[++f.ObjCount] = TObjcts::Create(f, 0, 0, 0, 0);
  for (; bubbles < 5; ++bubbles) e.Spawn<TPuzir>(f);
}

// A seeded headless game of a benchmark's own, on its main menu, in a scratch game folder;
// with a port, its lobby searches and hosts on loopback there.
class BenchForm {
 public:
  TForm1& Form() { return *form_; }

 protected:
  explicit BenchForm(std::uint16_t session_port = 0) {
    FormOptions options;
    options.app_dir = folder_.Dir();
    options.seed = 7;
    options.seed_given = true;
    options.audio = &audio_;
    if (session_port != 0) {
      options.session_provider = 0;
      options.session_port = session_port;
    }
    form_ = std::make_unique<TForm1>(host_, options);
    form_->FormCreate();
  }
  ~BenchForm() { form_.reset(); }

  kvtest::GameFolder folder_;
  platform::HeadlessHost host_;
  platform::RecordingAudioDevice audio_;
  std::unique_ptr<TForm1> form_;
};

class BenchGame : public BenchForm {
 public:
  BenchGame() {
    form_->StartGame();
    host_.Advance(2100);  // the opening pause
  }

  // Keeps ten of each swimming, a few bubbles rising and the hook going up and down.
  void Populate() {
    KeepPlaying(*form_);
    FillTheWater(*form_);
  }

  void Frame(int n) {
    host_.HoldKey(vk::kDown, (n / 40) % 2 == 0);
    host_.Advance(16);
  }
};

// Timed frames of `game`, its water topped up (untimed) before each.
template <class Game>
void TimeFrames(benchmark::State& state, Game& game) {
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    game.Populate();
    state.ResumeTiming();
    game.Frame(n++);
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["sprites"] = game.Form().Engine().SpriteCount();
  // 0 unless the frames ran in the standings, a pause or between levels instead of in play.
  state.counters["still"] = game.Form().Timer2.Enabled();
}

void BM_GameFrame(benchmark::State& state) {
  BenchGame game;
  TimeFrames(state, game);
}
BENCHMARK(BM_GameFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same frame in a match of six: this game hosts five others (session peers on loopback),
// whose five positions arrive every frame, with ten fish and ten objects in the water.
class BenchMatch : public BenchForm {
 public:
  BenchMatch() : BenchMatch(FreeSearchPort()) {}
  ~BenchMatch() {
    for (auto& p : peers_) p->Close();
  }

  // A player pauses the match: the world stands still under the standings panel.
  void Pause() {
    const std::uint8_t pause[5] = {31, 0, 0, 0, 0};
    form_->DXPlay1Message(TDXPlayPlayer(peers_[0]->LocalPlayer()), pause, sizeof pause);
  }

  void Populate() {
    KeepPlaying(*form_);
    FillTheWater(*form_);
    // What the peers sent meanwhile is theirs to read, not the host's frame.
    for (auto& p : peers_) p->HandleWake();
  }

  void Frame(int n) {
    TForm1& f = *form_;
    for (int i = 0; i < 5; ++i) {
      const int x = 100 + (n * 6 + i * 130) % 560;
      const int depth = 225 + (n * 6 + i * 50) % 300;
      const std::uint8_t msg[4] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
                                   static_cast<std::uint8_t>(depth),
                                   static_cast<std::uint8_t>(depth >> 8)};
      f.DXPlay1Message(TDXPlayPlayer(peers_[i]->LocalPlayer()), msg, sizeof msg);
    }
    host_.HoldKey(vk::kDown, (n / 40) % 2 == 0);
    host_.Advance(16);
  }

 private:
  // A search port of the system's choosing, so that benches run side by side do not meet.
  static std::uint16_t FreeSearchPort() {
    const int port = kvtest::FreeLoopbackPort(SOCK_DGRAM);
    if (port <= 0) throw std::runtime_error("no port for the match");
    return static_cast<std::uint16_t>(port);
  }

  explicit BenchMatch(std::uint16_t port) : BenchForm(port) {
    TForm1& f = *form_;
    f.GameName = "Bench";
    f.PlayerName = "Host";
    f.BuildGamesScreen();
    f.CreateGame();
    for (int i = 0; i < 5; ++i) {
      auto peer = std::make_unique<TDXPlay>([] {});
      peer->TCPIPSetting.Port = port;
      peer->TCPIPSetting.HostName = "127.0.0.1";
      peer->SelectProvider(peer->Providers()[0]);
      peer->EnumSessions();
      peer->Open(false, "Bench", "Peer" + std::to_string(i + 1));
      peers_.push_back(std::move(peer));
    }
    for (int i = 0; i < 500 && f.SessionPlayerCount() < 6; ++i) {
      host_.Advance(16);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (f.SessionPlayerCount() != 6) throw std::runtime_error("the five peers did not join");
    for (TPlayer* p : f.PlayerSprites) p->Ready = 1;
    f.StartGame();
    host_.Advance(2100);
  }

  std::vector<std::unique_ptr<TDXPlay>> peers_;
};

void BM_MatchFrame(benchmark::State& state) {
  BenchMatch game;
  TimeFrames(state, game);
  state.counters["fishers"] = game.Form().SessionPlayerCount();
}
BENCHMARK(BM_MatchFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The frame of a paused match, and of its end: the standings panel, shaded and lit, over the
// still water and the six boats.
void BM_MatchStandingsFrame(benchmark::State& state) {
  BenchMatch game;
  game.Pause();
  TimeFrames(state, game);
}
BENCHMARK(BM_MatchStandingsFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
