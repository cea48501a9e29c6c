// The real libraries: SDL2_mixer on the silent "dummy" driver (which still plays in real time)
// and libxmp rendering the modules the build wrote.
#include <SDL.h>
#include <gtest/gtest.h>
#include <xmp.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/music.h"
#include "engine/sounds.h"
#include "platform/audio/audio_device.h"
#include "tests/support/eventually.h"
#include "tests/support/scratch_dir.h"

namespace {

const std::string kSoundDir = std::string(KV_GAME_DIR) + "/Sound/";

using kvtest::Eventually;

class SdlAudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_AUDIODRIVER", "dummy", 0);  // never make noise on a developer's machine
    SDL_Init(0);
  }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override { ASSERT_TRUE(device->Open()); }

  std::unique_ptr<platform::AudioDevice> device = platform::CreateSdlAudioDevice();
};

TEST_F(SdlAudioTest, EffectsPlayOnTheirOwnBuffersAndEnd) {
  TDXWaveList list(*device);
  AddGameSounds(list);
  for (const char* name : {"Up", "Poimal", "Level", "Over"})
    ASSERT_TRUE(list.Find(name).Initialized()) << name;

  list.PlayWave("Up", false);
  list.PlayWave("Up", false);
  const auto up = list.Find("Up").PlayBuffers;
  ASSERT_EQ(up.size(), 2u);
  EXPECT_TRUE(device->IsPlaying(up[0]));
  EXPECT_TRUE(device->IsPlaying(up[1]));
  device->Stop(up[0]);
  EXPECT_FALSE(device->IsPlaying(up[0]));
  EXPECT_TRUE(device->IsPlaying(up[1]));  // a copy shares samples, not the channel
  list.StopAll();
  EXPECT_FALSE(device->IsPlaying(up[1]));

  list.PlayWave("Poimal", false);  // 0.4 s long
  const int poimal = list.Find("Poimal").PlayBuffers.at(0);
  EXPECT_TRUE(device->IsPlaying(poimal));
  EXPECT_TRUE(Eventually([&] { return !device->IsPlaying(poimal); }));
}

TEST_F(SdlAudioTest, BothModulesLoadPlayPauseAndResume) {
  MusicLibrary music(*device);
  int SongHandle = music.SongLoadFromFile(kSoundDir + "1.xm");
  ASSERT_NE(SongHandle, 0);
  music.SongPlay(SongHandle);
  EXPECT_TRUE(Eventually([&] { return device->SongPositionMs(SongHandle) > 0; }));

  SongHandle = music.SongLoadFromFile(kSoundDir + "2.xm");
  ASSERT_NE(SongHandle, 0);
  music.SongPlay(SongHandle);
  EXPECT_TRUE(Eventually([&] { return device->SongPositionMs(SongHandle) > 200; }));

  music.SongStop(SongHandle);
  // A buffer already on its way may still count: the position comes to rest, then stays.
  int paused_at = device->SongPositionMs(SongHandle);
  EXPECT_TRUE(Eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int now = device->SongPositionMs(SongHandle);
    const bool resting = now == paused_at;
    paused_at = now;
    return resting;
  })) << "the song went on after its stop";
  music.SongPlay(SongHandle);
  EXPECT_TRUE(Eventually([&] { return device->SongPositionMs(SongHandle) > paused_at + 200; }));
}

TEST_F(SdlAudioTest, MissingOrBrokenModulesGiveZero) {
  MusicLibrary music(*device);
  EXPECT_EQ(music.SongLoadFromFile(kSoundDir + "missing.xm"), 0);
  const kvtest::ScratchDir dir;
  const std::string junk = (dir / "junk.xm").string();
  std::ofstream(junk) << "Extended Module: not really";
  EXPECT_EQ(music.SongLoadFromFile(junk), 0);
}

struct Render {
  double rms = 0, peak = 0;  // full scale 1
  int clipped = 0;
  xmp_frame_info info{};
};

// Renders `seconds` of a module straight from libxmp, as the music hook would.
Render RenderModule(xmp_context ctx, double seconds) {
  Render r;
  std::vector<std::int16_t> buffer(4410 * 2);  // 0.1 s of stereo at 44.1 kHz
  double sum = 0;
  std::size_t count = 0;
  for (int block = 0; block < int(seconds * 10); ++block) {
    EXPECT_EQ(xmp_play_buffer(ctx, buffer.data(), int(buffer.size() * 2), 0), 0);
    for (std::int16_t v : buffer) {
      sum += double(v) * v;
      r.peak = std::max(r.peak, std::abs(v) / 32768.0);
      r.clipped += v >= 32767 || v <= -32767;
    }
    count += buffer.size();
  }
  r.rms = std::sqrt(sum / double(count)) / 32768.0;
  xmp_get_frame_info(ctx, &r.info);
  return r;
}

// Measured here: both songs' first 10 s at about -21 dBFS RMS with peaks near -8 dBFS.
TEST(Modules, TenSecondsAreNeitherSilentNorClippedAndTheSongsLoopAfterAMinute) {
  for (const char* file : {"1.xm", "2.xm"}) {
    SCOPED_TRACE(file);
    xmp_context ctx = xmp_create_context();
    ASSERT_EQ(xmp_load_module(ctx, (kSoundDir + file).c_str()), 0);
    ASSERT_EQ(xmp_start_player(ctx, 44100, 0), 0);
    xmp_module_info module;
    xmp_get_module_info(ctx, &module);
    EXPECT_GE(module.mod->chn, 4);
    EXPECT_GE(module.mod->rst, 1);  // loops back past the opening, not to it

    const Render first = RenderModule(ctx, 10);
    RecordProperty(std::string("rms_") + file, std::to_string(first.rms));
    RecordProperty(std::string("peak_") + file, std::to_string(first.peak));
    std::printf("%s: first 10 s RMS %.1f dBFS, peak %.1f dBFS\n", file, 20 * std::log10(first.rms),
                20 * std::log10(first.peak));
    EXPECT_GT(first.rms, 0.03);  // above -30 dBFS
    EXPECT_LT(first.rms, 0.25);  // below -12 dBFS
    EXPECT_LT(first.peak, 0.6);  // at least 4.4 dB of headroom for the effects
    EXPECT_EQ(first.clipped, 0);
    EXPECT_GE(first.info.total_time, 60000);

    // Past the end the song carries on from its restart position.
    const Render rest = RenderModule(ctx, first.info.total_time / 1000.0 - 10 + 3);
    EXPECT_EQ(rest.info.loop_count, 1);
    EXPECT_EQ(rest.info.pos, module.mod->rst);
    EXPECT_EQ(rest.clipped, 0);
    EXPECT_LT(rest.peak, 0.6);
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
  }
}

}  // namespace
