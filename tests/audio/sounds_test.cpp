/*
 * Checks the four built-in game sounds. MakeGameSounds yields named entries whose wave bytes go
 * through platform::ParseWave and are held to an expected format, length, loudness and, for the
 * first entry, click rate. AddGameSounds must load the same four into a TDXWaveList on a recording
 * device, each ready to play.
 */
#include "engine/sounds.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/audio/recording_audio_device.h"
#include "platform/audio/wave_format.h"

namespace {

struct Level {
  // Both are on the scale Sample returns, where full scale is 1.0, so the 0.3 to 0.7 peak bounds
  // mean 30 to 70 percent of full scale.
  double peak = 0, rms = 0;
};

// Peak is the largest absolute sample over every frame and channel. Rms divides the summed squares
// by frames times channels, so a wave with no frames gives NaN, which fails every later bound.
Level Measure(const platform::WaveView& w) {
  Level l;
  double sum = 0;
  for (std::size_t f = 0; f < w.Frames(); ++f)
    for (int c = 0; c < w.format.channels; ++c) {
      const double v = w.Sample(f, c);
      l.peak = std::max(l.peak, std::abs(v));
      sum += v * v;
    }
  l.rms = std::sqrt(sum / double(w.Frames() * w.format.channels));
  return l;
}

TEST(GameSounds, FourPlayableEffectsOfPlausibleLengthAndLevel) {
  struct Expect {
    const char* name;
    int max_playing_count, channels, rate, bits;
    double min_s, max_s;
  };
  // "Up" must outlast a whole reel-in: 300 px at 6 px per 16 ms frame is 0.8 s.
  const Expect expected[] = {{"Up", 0, 2, 22050, 16, 2.0, 6.0},
                             {"Poimal", 1, 2, 22050, 16, 0.1, 0.45},
                             {"Level", 0, 1, 12000, 16, 0.8, 1.5},
                             {"Over", 1, 1, 11025, 8, 0.6, 2.0}};
  const auto sounds = MakeGameSounds();
  ASSERT_EQ(sounds.size(), 4u);
  // Entry i is checked against expected[i], so the order of MakeGameSounds is part of what is
  // tested; the rhythm test takes Up as sounds[0].
  for (std::size_t i = 0; i < 4; ++i) {
    const Expect& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(sounds[i].name, e.name);
    EXPECT_EQ(sounds[i].max_playing_count, e.max_playing_count);
    const auto wave = platform::ParseWave(sounds[i].wave);
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->format.channels, e.channels);
    EXPECT_EQ(wave->format.sample_rate, e.rate);
    EXPECT_EQ(wave->format.bits, e.bits);
    EXPECT_GE(wave->Seconds(), e.min_s);
    EXPECT_LE(wave->Seconds(), e.max_s);
    // Audible, but with headroom under the music; no click at either end.
    const Level level = Measure(*wave);
    EXPECT_GT(level.peak, 0.3);
    EXPECT_LT(level.peak, 0.7);
    EXPECT_GT(level.rms, 0.015);
    for (std::size_t f : {std::size_t(0), wave->Frames() - 1})
      EXPECT_LT(std::abs(wave->Sample(f, 0)), 0.02);
  }
}

// The ratchet should tick about twelve times a second all the way through.
TEST(GameSounds, UpClicksAboutTwelveTimesASecond) {
  const auto sounds = MakeGameSounds();
  const auto wave = platform::ParseWave(sounds[0].wave);
  ASSERT_TRUE(wave);
  // At 22050 Hz the integer division gives 110 frames, just under 5 ms; a tail shorter than one
  // window is not measured.
  const std::size_t window = std::size_t(wave->format.sample_rate / 200);  // 5 ms
  std::vector<double> energy;
  for (std::size_t at = 0; at + window <= wave->Frames(); at += window) {
    double e = 0;
    for (std::size_t f = at; f < at + window; ++f) e += std::abs(wave->Sample(f, 0));
    energy.push_back(e);
  }
  // A click is counted each time a window rises above 30% of the loudest, so a click spread over
  // several windows counts once; 24 crossings in 2.0 s give 12 per second.
  const double top = *std::max_element(energy.begin(), energy.end());
  int clicks = 0;
  for (std::size_t i = 1; i < energy.size(); ++i)
    if (energy[i] > 0.3 * top && energy[i - 1] <= 0.3 * top) ++clicks;
  const double rate = clicks / wave->Seconds();
  EXPECT_GT(rate, 10.5);
  EXPECT_LT(rate, 13.5);
}

TEST(GameSounds, FillTheWaveListReadyToPlay) {
  platform::RecordingAudioDevice device;
  device.Open();
  TDXWaveList list(device);
  AddGameSounds(list);
  ASSERT_EQ(list.Count(), 4u);
  for (const char* name : {"Up", "Poimal", "Level", "Over"}) {
    EXPECT_TRUE(list.Find(name).Initialized()) << name;
    EXPECT_FALSE(list.Find(name).Looped) << name;
  }
  EXPECT_EQ(list.Find("Poimal").MaxPlayingCount, 1);
  EXPECT_EQ(list.Find("Up").MaxPlayingCount, 0);
}

}  // namespace
