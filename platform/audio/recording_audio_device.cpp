/*
 * Mimics the sound output without making sound: each call is appended to calls as text, buffers
 * and songs are plain ids held in maps and sets, and playing_ is the test's own record of what is
 * still sounding. Close drops every buffer, but songs outlive it and can be loaded while closed.
 * FinishAfterPolls must be set before Play for a buffer to get a countdown, which IsPlaying then
 * spends one poll at a time.
 */
#include "platform/audio/recording_audio_device.h"

#include "platform/audio/wave_format.h"

namespace platform {

bool RecordingAudioDevice::Open() {
  calls.push_back("Open");
  // Assigns and returns in one step: with present false, Open always fails and every later
  // LoadWave gives 0.
  return open_ = present_;
}

void RecordingAudioDevice::Close() {
  calls.push_back("Close");
  open_ = false;
  buffers_.clear();
  playing_.clear();
}

int RecordingAudioDevice::LoadWave(std::span<const std::uint8_t> riff) {
  // Same acceptance as the real device, so a broken effect fails here too.
  if (!open_ || !ParseWave(riff)) {
    calls.push_back("LoadWave -> 0");
    return 0;
  }
  const int id = next_buffer_++;
  buffers_[id] = id;
  calls.push_back("LoadWave -> " + std::to_string(id));
  return id;
}

int RecordingAudioDevice::DuplicateBuffer(int buffer) {
  auto it = buffers_.find(buffer);
  // An unknown buffer, 0 included, gives 0 and uses up no id; a copy takes the source's entry
  // value, so a copy of a copy still names the original's samples.
  const int id = it == buffers_.end() ? 0 : next_buffer_++;
  if (id) buffers_[id] = it->second;
  calls.push_back("Duplicate " + std::to_string(buffer) + " -> " + std::to_string(id));
  return id;
}

void RecordingAudioDevice::FreeBuffer(int buffer) {
  calls.push_back("Free " + std::to_string(buffer));
  buffers_.erase(buffer);
  playing_.erase(buffer);
}

void RecordingAudioDevice::Play(int buffer, bool looped) {
  calls.push_back("Play " + std::to_string(buffer) + (looped ? " looped" : ""));
  if (!buffers_.count(buffer)) return;
  playing_.insert(buffer);
  // Each Play restarts the countdown. With n = 2, IsPlaying answers true, true, then false on the
  // third call, because the test is a post-decrement compared with 0.
  if (finish_after_polls_ >= 0) polls_left_[buffer] = finish_after_polls_;
}

void RecordingAudioDevice::Stop(int buffer) {
  calls.push_back("Stop " + std::to_string(buffer));
  playing_.erase(buffer);
}

bool RecordingAudioDevice::IsPlaying(int buffer) {
  auto it = polls_left_.find(buffer);
  if (it != polls_left_.end() && it->second-- <= 0) {
    playing_.erase(buffer);
    polls_left_.erase(it);
  }
  return playing_.count(buffer) != 0;
}

void RecordingAudioDevice::SetPlaying(int buffer, bool playing) {
  if (playing && buffers_.count(buffer))
    playing_.insert(buffer);
  else
    playing_.erase(buffer);
}

std::set<int> RecordingAudioDevice::LiveBuffers() const {
  std::set<int> live;
  for (const auto& [id, shared] : buffers_) live.insert(id);
  return live;
}

int RecordingAudioDevice::LoadSong(const std::string& path) {
  // Needs no Open, and a failed path still shows in calls with the result 0.
  const int id = bad_songs.count(path) ? 0 : next_song_++;
  if (id) songs_.insert(id);
  calls.push_back("LoadSong " + path + " -> " + std::to_string(id));
  return id;
}

void RecordingAudioDevice::PlaySong(int song) {
  calls.push_back("PlaySong " + std::to_string(song));
  if (!songs_.count(song)) return;
  current_ = song;
  running_ = true;
}

void RecordingAudioDevice::StopSong(int song) {
  calls.push_back("StopSong " + std::to_string(song));
  // Stopping a song other than the heard one changes nothing.
  if (song == current_) running_ = false;
}

void RecordingAudioDevice::FreeSong(int song) {
  calls.push_back("FreeSong " + std::to_string(song));
  songs_.erase(song);
  if (song == current_) current_ = 0, running_ = false;
}

}  // namespace platform
