// Watching a replay: the viewer plays it at the game's pace (faster with Space), ignores every
// other input, and leaves on its own after the game's end; in a real window under Xvfb a chosen
// frame is the picture the headless game draws.
#include "app/replay_viewer.h"

#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/keys.h"
#include "tests/support/bot_game.h"
#include "tests/support/game_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

class ReplayViewing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto* g = new kvtest::Game(5);
    ASSERT_TRUE(kvtest::PlayWholeGame(*g, 11, 600));
    last_ = new TForm1::FinishedGame(g->form->LastGame);
    delete g;
  }
  static void TearDownTestSuite() {
    delete last_;
    last_ = nullptr;
  }
  static TForm1::FinishedGame* last_;
};
TForm1::FinishedGame* ReplayViewing::last_ = nullptr;

struct Watched {
  std::uint64_t real_ms = 0;
  std::string failure;
  std::int32_t score = 0;
};

// Watches the replay in a headless window, 4 ms of real time a step; `during` is called every
// step with the step's number.
template <typename During>
Watched Watch(const std::vector<std::uint8_t>& bytes, During during,
              const ReplayViewRequest& request = {}) {
  const auto replay = replay::Read(bytes);
  kvtest::Game g(99);
  ReplayViewer viewer(*g.form, g.host, *replay, request);
  const std::uint64_t start = g.host.NowMs();
  for (int step = 0; step < 10'000'000 && !g.host.Terminated(); ++step) {
    during(g.host, step);
    g.host.Advance(4);
  }
  Watched w;
  w.real_ms = g.host.NowMs() - start;
  w.failure = viewer.Failure();
  w.score = viewer.Result().score;
  return w;
}

TEST_F(ReplayViewing, PlaysAtTheGamesPaceIgnoringInputAndLeavesAfterItsEnd) {
  // A player clicking and typing at the window changes nothing.
  const Watched w = Watch(last_->replay, [](platform::HeadlessHost& host, int step) {
    if (step % 97 == 0) host.Click(100 + step % 500, 300);
    if (step % 131 == 0) host.Press(vk::kDown);
    if (step % 173 == 0) host.Press('P');
  });
  EXPECT_EQ(w.failure, "");
  EXPECT_EQ(w.score, last_->score);
  // The game's time, and the last picture for a few seconds.
  EXPECT_GE(w.real_ms, last_->time_ms);
  EXPECT_LE(w.real_ms, last_->time_ms + 3000 + 100);

  // Space four times is eight times the pace, and Escape leaves at once.
  const Watched fast = Watch(last_->replay, [](platform::HeadlessHost& host, int step) {
    if (step < 3) host.Press(vk::kSpace);
  });
  EXPECT_EQ(fast.failure, "");
  EXPECT_LT(fast.real_ms, last_->time_ms / 8 + 3000 + 100);
  const Watched left = Watch(last_->replay, [](platform::HeadlessHost& host, int step) {
    if (step == 50) host.Press(vk::kEscape);
  });
  EXPECT_LE(left.real_ms, 51u * 4);
}

TEST(ReplayViewArguments, ReplayAndShot) {
  std::string error;
  auto r = ReplayViewArguments({"--replay", "a.kvr", "--shot", "12", "b.png"}, error);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->file, "a.kvr");
  EXPECT_EQ(r->shot_frame, 12u);
  EXPECT_EQ(r->shot_path, "b.png");
  EXPECT_FALSE(ReplayViewArguments({"whatever"}, error));
  EXPECT_EQ(error, "");
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--replay"},
                                             {"--replay", "a", "--shot", "x1", "b"},
                                             {"--replay", "a", "--shot", "0", "b"},
                                             {"--replay", "a", "--shot", "3"},
                                             {"--shot", "3", "b"}}) {
    error.clear();
    EXPECT_FALSE(ReplayViewArguments(bad, error));
    EXPECT_NE(error, "") << bad.size();
  }
}

// The pixels of a PNG file as RGB, or empty.
std::vector<std::uint8_t> Pixels(const std::string& path) {
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (!loaded) return {};
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
  SDL_FreeSurface(loaded);
  if (!rgb) return {};
  std::vector<std::uint8_t> out;
  for (int y = 0; y < rgb->h; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(rgb->pixels) + y * rgb->pitch;
    out.insert(out.end(), row, row + rgb->w * 3);
  }
  SDL_FreeSurface(rgb);
  return out;
}

TEST_F(ReplayViewing, UnderXvfbAChosenFrameIsItsHeadlessRenderAndTheProgramLeavesCleanly) {
#ifdef KV_SANITIZED
  GTEST_SKIP() << "windows under Xvfb run in the plain build";
#endif
  if (::access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "no xvfb-run";
  kvtest::ScratchDir work("klevaria-viewer");
  const std::filesystem::path game(KV_GAME_DIR);
  std::filesystem::copy_file(game / "klevaria", work / "klevaria");
  std::filesystem::create_directory_symlink(game / "Data", work / "Data");
  std::filesystem::create_directory_symlink(game / "Sound", work / "Sound");
  {
    std::ofstream out(work / "game.kvr", std::ios::binary);
    out.write(reinterpret_cast<const char*>(last_->replay.data()),
              static_cast<std::streamsize>(last_->replay.size()));
  }
  {
    // Start-up writes the settings; windowed, the display shows the surface pixel for pixel.
    FormOptions options;
    options.app_dir = work.Path().string() + "/";
    platform::HeadlessHost host;
    platform::RecordingAudioDevice audio;
    options.audio = &audio;
    TForm1(host, options).FormCreate();
    std::fstream config(work / "Config.cfg", std::ios::in | std::ios::out | std::ios::binary);
    config.seekp(2);
    config.put('\1');
  }
  // The headless render of a frame in the middle of the first level.
  constexpr std::uint64_t kFrame = 400;
  const std::string headless = (work / "headless.png").string();
  Watch(last_->replay, [](platform::HeadlessHost&, int) {}, {"", kFrame, headless});
  ASSERT_TRUE(std::filesystem::exists(headless));

  const std::string window = (work / "window.png").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::chdir(work.Path().c_str());
    ::unsetenv("SDL_VIDEODRIVER");
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The software renderer in the window too, so the pixels are the same arithmetic.
    ::setenv("SDL_RENDER_DRIVER", "software", 1);
    ::execl("/usr/bin/xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "./klevaria",
            "--replay", "game.kvr", "--shot", std::to_string(kFrame).c_str(), window.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto a = Pixels(headless), b = Pixels(window);
  ASSERT_EQ(a.size(), 800u * 600u * 3u);
  EXPECT_TRUE(a == b) << "the window's frame " << kFrame << " differs from the headless one";
}

}  // namespace
