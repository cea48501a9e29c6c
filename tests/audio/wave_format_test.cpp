/*
 * Exercises MakeWave and ParseWave together. Waves built by MakeWave are parsed back and their
 * format and samples checked. A good wave is then altered byte by byte: ParseWave must step over
 * extra chunks between fmt and data, and must refuse any header it could not play.
 */
#include "platform/audio/wave_format.h"

#include <gtest/gtest.h>

#include <functional>

using platform::MakeWave;
using platform::ParseWave;

TEST(WaveFormat, RoundTripsBothSampleSizes) {
  const std::vector<std::uint8_t> pcm8 = {128, 255, 0};
  auto mono = MakeWave({1, 11025, 8}, pcm8);
  EXPECT_EQ(mono.size() % 2, 0u);  // odd data is padded
  auto view = ParseWave(mono);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->format.sample_rate, 11025);
  EXPECT_EQ(view->Frames(), 3u);
  EXPECT_DOUBLE_EQ(view->Sample(0, 0), 0.0);
  // 8-bit samples are unsigned around 128, so 128 reads as 0.0 and 0 as -1.0.
  EXPECT_DOUBLE_EQ(view->Sample(2, 0), -1.0);

  // 16-bit samples are signed little-endian: 0x8000 is -1.0, while 0x7FFF is 32767/32768, hence
  // the tolerance.
  const std::vector<std::uint8_t> pcm16 = {0x00, 0x80, 0xFF, 0x7F};  // left -1, right ~+1
  const auto stereo_wave = MakeWave({2, 22050, 16}, pcm16);
  auto stereo = ParseWave(stereo_wave);  // the view borrows the bytes
  ASSERT_TRUE(stereo);
  EXPECT_EQ(stereo->Frames(), 1u);
  EXPECT_DOUBLE_EQ(stereo->Sample(0, 0), -1.0);
  EXPECT_NEAR(stereo->Sample(0, 1), 1.0, 1e-4);
}

TEST(WaveFormat, SkipsOtherChunksIncludingOddSizedOnes) {
  auto wave = MakeWave({1, 8000, 8}, std::vector<std::uint8_t>(4, 128));
  // A 3-byte LIST chunk plus its pad byte, between fmt and data.
  const std::vector<std::uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 1, 2, 3, 0};
  // Offset 36 is where data begins after the 12-byte RIFF header and the 24-byte fmt chunk, so the
  // LIST chunk lands between fmt and data.
  wave.insert(wave.begin() + 36, list.begin(), list.end());
  auto view = ParseWave(wave);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Frames(), 4u);
}

TEST(WaveFormat, RejectsWhatCannotBePlayedSafely) {
  const auto good = MakeWave({2, 22050, 16}, std::vector<std::uint8_t>(8, 0));
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
  };
  // Offsets follow that 44-byte layout: 16 is the fmt size, 20 the format tag, 22 channels, 32
  // block align, 34 bits per sample and 40 the low byte of the data size.
  const Case cases[] = {
      {"empty", [](auto& w) { w.clear(); }},
      {"not RIFF", [](auto& w) { w[0] = 'X'; }},
      {"not WAVE", [](auto& w) { w[8] = 'X'; }},
      {"data longer than the file", [](auto& w) { w[40] = 200; }},
      {"truncated inside data", [](auto& w) { w.resize(w.size() - 3); }},
      {"compressed", [](auto& w) { w[20] = 2; }},
      {"three channels", [](auto& w) { w[22] = 3; }},
      {"24-bit", [](auto& w) { w[34] = 24; }},
      {"block align disagrees", [](auto& w) { w[32] = 3; }},
      {"data before fmt", [](auto& w) { std::copy(w.begin() + 36, w.end(), w.begin() + 12); }},
      {"fmt too short", [](auto& w) { w[16] = 8; }},
  };
  // Each case spoils its own copy of good, so no damage carries into the next case.
  for (const Case& c : cases) {
    auto wave = good;
    c.spoil(wave);
    EXPECT_FALSE(ParseWave(wave)) << c.what;
  }
}
