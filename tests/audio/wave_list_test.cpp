/*
 * Drives TDXWaveList against a RecordingAudioDevice that records each device call as text. Each
 * added wave owns a main buffer, and plays go to extra buffers duplicated from it. The wave's
 * limit decides whether a play restarts, reuses or adds a buffer. The fixture adds four waves with
 * limits 0 and 1, initializes them and clears the record, so each test sees only its own calls.
 * Tests without a working device check that names still resolve and errors still raise while
 * nothing sounds.
 */
#include "engine/wave_list.h"

#include <gtest/gtest.h>

#include "platform/audio/recording_audio_device.h"
#include "test_waves.h"

namespace {

using Calls = std::vector<std::string>;

class WaveListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device.Open();
    list.Add("Up", TinyWave(), false, 0);
    list.Add("Poimal", TinyWave(), false, 1);
    list.Add("Level", TinyWave(), false, 0);
    list.Add("Over", TinyWave(), false, 1);
    list.Initialize();
    device.calls.clear();
  }
  // The calls recorded since the last look.
  Calls Take() { return std::exchange(device.calls, {}); }

  // Declared before list, so the device is constructed first and the reference the list holds is
  // to a live object.
  platform::RecordingAudioDevice device;
  TDXWaveList list{device};
};

TEST_F(WaveListTest, PoimalTwiceRestartsWhileUpOverlaps) {
  // Main buffers are 1..4 in list order, so extra buffers start at 5.
  list.PlayWave("Poimal", false);
  // Duplicate 2 -> 5 copies Poimal's main buffer into new buffer 5; even a fresh buffer is stopped
  // before it plays.
  EXPECT_EQ(Take(), (Calls{"Duplicate 2 -> 5", "Stop 5", "Play 5"}));
  list.PlayWave("Poimal", false);
  EXPECT_EQ(Take(), (Calls{"Stop 5", "Play 5"}));  // limit 1: the same buffer restarts
  EXPECT_EQ(list.Find("Poimal").PlayBuffers, std::vector<int>{5});

  list.PlayWave("Up", false);
  list.PlayWave("Up", false);
  // With limit 0, Up keeps adding buffers while none is free, so 6 and 7 play alongside Poimal's
  // 5.
  EXPECT_EQ(list.Find("Up").PlayBuffers, (std::vector<int>{6, 7}));
  EXPECT_EQ(device.Playing(), (std::set<int>{5, 6, 7}));
}

TEST_F(WaveListTest, FinishedBufferIsReusedBeforeAnyNewOne) {
  list.PlayWave("Up", false);
  list.PlayWave("Up", false);
  // Marking 6 finished lets the next play take it, rather than duplicating an eighth buffer.
  device.SetPlaying(6, false);
  Take();
  list.PlayWave("Up", false);
  EXPECT_EQ(Take(), (Calls{"Stop 6", "Play 6"}));
  EXPECT_EQ(list.Find("Up").PlayBuffers, (std::vector<int>{5, 6}));
}

TEST_F(WaveListTest, PositiveLimitAppendsWhileFewerThenCyclesTheOldest) {
  list.Add("Splash", TinyWave(), false, 2);
  list.Initialize();
  const int main = list.Find("Splash").Buffer;
  for (int i = 0; i < 3; ++i) list.PlayWave("splash", false);
  // Two buffers made, then the oldest restarts and moves to the end each time.
  const int a = main + 1, b = main + 2;
  // With limit 2, plays one and two append a and b; play three restarts the oldest, a, and moves
  // it to the end, giving {b, a}.
  EXPECT_EQ(list.Find("Splash").PlayBuffers, (std::vector<int>{b, a}));
  const Calls calls = Take();
  EXPECT_EQ(Calls(calls.end() - 4, calls.end()),
            (Calls{"Stop " + std::to_string(b), "Play " + std::to_string(b),
                   "Stop " + std::to_string(a), "Play " + std::to_string(a)}));
}

TEST_F(WaveListTest, NamesAreCaseInsensitiveAndUnknownNamesRaise) {
  EXPECT_EQ(&list.Find("poimal"), &list.Find("POIMAL"));
  try {
    list.PlayWave("Splosh", false);
    FAIL() << "no error for an unknown wave";
  } catch (const EWaveListError& e) {
    EXPECT_STREQ(e.what(), "Wave 'Splosh' not found");
  }
  EXPECT_THROW(list.StopWave("Splosh"), EWaveListError);
}

TEST_F(WaveListTest, StopWaveAndStopAllStopEveryBufferInListOrder) {
  list.PlayWave("Over", false);  // 5
  list.PlayWave("Up", false);    // 6
  list.PlayWave("Up", false);    // 7
  Take();
  list.StopWave("up");
  // StopWave stops the main buffer first, then each play buffer in order, whether or not it is
  // playing.
  EXPECT_EQ(Take(), (Calls{"Stop 1", "Stop 6", "Stop 7"}));
  list.StopAll();
  // StopAll walks the waves in list order, each main buffer then its play buffers, and stops again
  // what StopWave already stopped.
  EXPECT_EQ(Take(), (Calls{"Stop 1", "Stop 6", "Stop 7", "Stop 2", "Stop 3", "Stop 4", "Stop 5"}));
  EXPECT_TRUE(device.Playing().empty());
}

TEST_F(WaveListTest, LoopedEntryRestartsItsMainBuffer) {
  list.Add("Reel", TinyWave(), true, 0);
  list.Initialize();
  const std::string main = std::to_string(list.Find("Reel").Buffer);
  Take();
  list.PlayWave("Reel", false);
  // A looped play restarts the main buffer itself and makes no Duplicate call.
  EXPECT_EQ(Take(), (Calls{"Stop " + main, "Play " + main + " looped"}));
}

TEST_F(WaveListTest, WaitReturnsOnceTheSoundHasFinished) {
  device.FinishAfterPolls(3);
  // With the wait flag set, PlayWave returns only once the device reports the sound finished, so
  // nothing is left playing.
  list.PlayWave("Level", true);
  EXPECT_TRUE(device.Playing().empty());
}

TEST(WaveListWithoutDevice, EverythingIsSilentButNamesStillCount) {
  platform::RecordingAudioDevice absent(false);
  EXPECT_FALSE(absent.Open());
  TDXWaveList list(absent);
  list.Add("Up", TinyWave(), false, 0);
  list.Initialize();
  list.PlayWave("Up", false);
  list.StopAll();
  EXPECT_FALSE(list.Find("Up").Initialized());
  // Only Open is recorded: with no device the list makes no buffers and sends no calls, yet an
  // unknown name still throws.
  EXPECT_EQ(absent.calls, Calls{"Open"});
  EXPECT_THROW(list.PlayWave("Nope", false), EWaveListError);
}

TEST(WaveListWithoutDevice, AWaveTheDeviceRejectsStaysSilent) {
  platform::RecordingAudioDevice device;
  device.Open();
  TDXWaveList list(device);
  // Four bytes are no playable wave, so the entry stays uninitialized and playing it is silent
  // rather than an error.
  list.Add("Broken", {'R', 'I', 'F', 'F'}, false, 0);
  list.Initialize();
  list.PlayWave("Broken", false);
  EXPECT_FALSE(list.Find("Broken").Initialized());
  EXPECT_TRUE(device.Playing().empty());
}

}  // namespace
