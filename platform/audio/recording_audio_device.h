// A stand-in for the sound output in tests: records every call and lets the test decide which
// buffers are still playing.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/audio/audio_device.h"

namespace platform {

class RecordingAudioDevice final : public AudioDevice {
 public:
  // present = false behaves as a machine whose sound output cannot be opened.
  explicit RecordingAudioDevice(bool present = true) : present_(present) {}

  bool Open() override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  int LoadWave(std::span<const std::uint8_t> riff) override;
  int DuplicateBuffer(int buffer) override;
  void FreeBuffer(int buffer) override;
  void Play(int buffer, bool looped) override;
  void Stop(int buffer) override;
  bool IsPlaying(int buffer) override;
  int LoadSong(const std::string& path) override;
  void PlaySong(int song) override;
  void StopSong(int song) override;
  void FreeSong(int song) override;
  int SongPositionMs(int) override { return 0; }

  // Every call in order, e.g. "Play 3", "Play 3 looped", "Stop 3", "LoadSong a.xm -> 1".
  std::vector<std::string> calls;
  // Songs whose path is listed here fail to load.
  std::set<std::string> bad_songs;

  void SetPlaying(int buffer, bool playing);
  void FinishAll() { playing_.clear(); }
  // A buffer started after this call reports finished once IsPlaying has been asked n times.
  void FinishAfterPolls(int n) { finish_after_polls_ = n; }
  std::set<int> Playing() const { return playing_; }
  std::set<int> LiveBuffers() const;
  int HeardSong() const { return running_ ? current_ : 0; }
  std::set<int> LiveSongs() const { return songs_; }

 private:
  bool present_;
  bool open_ = false;
  std::map<int, int> buffers_;  // buffer -> the buffer whose samples it shares
  std::set<int> playing_;
  std::map<int, int> polls_left_;
  int finish_after_polls_ = -1;
  int next_buffer_ = 1;
  std::set<int> songs_;
  int current_ = 0;
  bool running_ = false;
  int next_song_ = 1;
};

}  // namespace platform
