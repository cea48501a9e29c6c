// The cost of one frame on the off-screen surface: 60 colour-keyed sprite blits and 30 text
// draws over a full background, against one copy of the whole surface. Run with
// SDL_VIDEODRIVER=dummy; the ratio printed at the end is frame cost / full-surface copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/surface.h"

namespace {

using platform::Image;
using platform::Rect;

Image Picture(int w, int h, std::uint32_t colour, bool keyed_corners) {
  Image img;
  img.width = w;
  img.height = h;
  // Every pixel is made opaque by ORing the full alpha byte onto the colour.
  img.pixels.assign(static_cast<size_t>(w) * h, 0xFF000000u | colour);
  if (keyed_corners) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int dx = x - w / 2, dy = y - h / 2;
        // Pixels outside the centred circle take the keyed colour, so sprite blits must skip them.
        if (dx * dx + dy * dy > (w / 2) * (h / 2)) img.At(x, y) = 0xFFFF00FFu;
      }
    }
  }
  return img;
}

struct Scene {
  // Members initialise in declaration order, so the surface exists before the textures made from
  // it.
  std::unique_ptr<platform::DrawSurface> surface = platform::CreateHeadlessSurface();
  std::unique_ptr<platform::Texture> background =
      surface->CreateTexture(Picture(800, 600, 0x3BA7E0, false), false, 0);
  std::unique_ptr<platform::Texture> sprite =
      surface->CreateTexture(Picture(64, 64, 0xE8C98A, true), true, platform::RGB(255, 0, 255));
  std::vector<std::string> texts;
  Scene() {
    for (int i = 0; i < 30; ++i) texts.push_back("Очки " + std::to_string(1000 + i));
  }
};

Scene& TheScene() {
  // Built once and shared by both benchmarks, so setup is never timed.
  static Scene scene;
  return scene;
}

void BM_FullSurfaceCopy(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) {
    s.surface->Draw(*s.background, Rect{0, 0, 800, 600}, 0, 0);
    // Stops the compiler from treating the surface writes as dead and dropping them.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FullSurfaceCopy)->Unit(benchmark::kMicrosecond);

void BM_Frame60SpritesAnd30Texts(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) {
    s.surface->Fill(0);
    s.surface->Draw(*s.background, Rect{0, 0, 800, 600}, 0, 0);
    for (int i = 0; i < 60; ++i) {
      // The steps of 97 and 53, taken mod 736 and 536, keep each 64 px sprite inside 800 × 600
      // (736 + 64 = 800, 536 + 64 = 600).
      s.surface->Draw(*s.sprite, Rect{0, 0, 64, 64}, (i * 97) % 736, (i * 53) % 536);
    }
    s.surface->SetFont({"Arial", 14, false, platform::RGB(255, 255, 255)});
    // Three columns 250 px apart and ten rows 20 px apart.
    for (int i = 0; i < 30; ++i) s.surface->TextOut(10 + (i % 3) * 250, 20 * (i / 3), s.texts[i]);
    s.surface->Flip();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Frame60SpritesAnd30Texts)->Unit(benchmark::kMicrosecond);

// Prints frame / copy once both have run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Runs are matched by a substring of their name; the last matching run wins.
      if (r.benchmark_name().find("FullSurfaceCopy") != std::string::npos)
        copy_ = r.GetAdjustedRealTime();
      if (r.benchmark_name().find("Frame60") != std::string::npos) frame_ = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // The ratio is printed only when both benchmarks ran. A filter that selects just one prints
    // nothing here.
    if (copy_ > 0 && frame_ > 0) {
      std::printf("frame / full-surface copy = %.2f (frame %.0f us of a 16000 us budget)\n",
                  frame_ / copy_, frame_);
    }
  }

 private:
  double copy_ = 0, frame_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
