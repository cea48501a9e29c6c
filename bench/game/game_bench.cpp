// Frames per second of the whole headless game in play: input, sprite moves and hit tests,
// rendering of the full scene and the HUD, with ten fish, ten objects and bubbles alive.
// The frame budget is 16 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/form.h"
#include "engine/sprite.h"
#include "platform/audio/recording_audio_device.h"
#include "platform/headless_host.h"
#include "platform/keys.h"
#include "tests/support/game_folder.h"
#include "world/fish.h"
#include "world/objects.h"
#include "world/player.h"
#include "world/scenery.h"

namespace {

class BenchGame {
 public:
  BenchGame() {
    FormOptions options;
    options.app_dir = folder_.Dir();
    options.seed = 7;
    options.seed_given = true;
    options.audio = &audio_;
    form_ = std::make_unique<TForm1>(host_, options);
    form_->FormCreate();
    form_->StartGame();
    host_.Advance(2100);  // the opening pause
  }
  ~BenchGame() { form_.reset(); }

  // Keeps ten of each swimming, a few bubbles rising and the hook going up and down.
  void Populate() {
    TForm1& f = *form_;
    f.Timer1.SetEnabled(false);
    f.TimeLeft = f.TimeLimit * 100;
    int fish = 0, objects = 0, bubbles = 0;
    TSpriteEngine& e = f.Engine();
    for (int i = 0; i < e.Count(); ++i) {
      TSprite* s = e.Items(i);
      if (s->Dying()) continue;
      fish += dynamic_cast<TFish*>(s) != nullptr;
      objects += dynamic_cast<TObjcts*>(s) != nullptr;
      bubbles += dynamic_cast<TPuzir*>(s) != nullptr;
    }
    for (; fish < 10; ++fish) TFish::Create(f, 0, 0, 0, 0);
    for (; objects < 10; ++objects) TObjcts::Create(f, 0, 0, 0, 0);
    for (; bubbles < 5; ++bubbles) e.Spawn<TPuzir>(f);
    f.FishCount = 10;
    f.ObjCount = 10;
  }

  void Frame(int n) {
    host_.HoldKey(vk::kDown, (n / 40) % 2 == 0);
    host_.Advance(16);
  }
  TForm1& Form() { return *form_; }

 private:
  kvtest::GameFolder folder_;
  platform::HeadlessHost host_;
  platform::RecordingAudioDevice audio_;
  std::unique_ptr<TForm1> form_;
};

void BM_GameFrame(benchmark::State& state) {
  BenchGame game;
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
}
BENCHMARK(BM_GameFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
