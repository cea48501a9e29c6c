// One frame of the sprite engine as the game runs it: Move, Purge and Render of 60 image sprites
// of 64 x 64 over a full-screen background, on the off-screen surface.
#include <benchmark/benchmark.h>

#include "engine/image_list.h"
#include "engine/sprite.h"

namespace {

void BM_MoveRender60(benchmark::State& state) {
  auto surface = platform::CreateHeadlessSurface();
  dxg::Library lib;
  dxg::Entry fon;
  fon.Name = "Fon";
  fon.picture.image = {800, 600, std::vector<std::uint32_t>(800 * 600, 0xFF2F86C4u)};
  fon.Transparent = false;
  dxg::Entry fish;
  fish.Name = "Fish";
  fish.picture.image = {256, 64, std::vector<std::uint32_t>(256 * 64, 0xFFE0A020u)};
  for (int y = 0; y < 64; y += 2) fish.picture.image.At(y, y) = 0xFFFF00FFu;  // some keyed pixels
  fish.PatternWidth = 64;
  fish.TransparentColor = platform::RGB(255, 0, 255);
  lib.entries = {fon, fish};
  TDXImageList list;
  list.Items.Assign(std::move(lib));
  list.SurfaceInitialized(*surface);

  TDXSpriteEngine engine;
  engine.SetSurface(surface.get());
  auto* back = engine.Engine().Spawn<TImageSprite>();
  back->Image = &list.Find("Fon");
  back->Width = 800;
  back->Height = 600;
  for (int i = 0; i < 60; ++i) {
    auto* s = engine.Engine().Spawn<TImageSprite>();
    s->Image = &list.Find("Fish");
    s->Width = s->Height = 64;
    s->X = (i * 97) % 736;
    s->Y = (i * 53) % 536;
    s->SetZ(1 + i % 3);
    s->FrameCount = 4;
    s->FrameLoop = true;
    s->FrameSpeed = 0.25;
  }
  int move_count = 0;
  for (auto _ : state) {
    surface->Fill(0);
    engine.Move(move_count = (move_count + 1) & 255);
    engine.Purge();
    engine.Render();
    benchmark::DoNotOptimize(engine.Engine().DrawnCount());
  }
}
BENCHMARK(BM_MoveRender60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
