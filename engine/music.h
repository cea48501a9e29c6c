// The three music calls of the game, played by libxmp through the audio device.
//
// The game keeps only the handle it loaded last (SongHandle) and never frees a module itself, so
// this layer does: loading a module releases every module loaded before it, whether the new load
// succeeds or not. A handle the game has overwritten can never be played or stopped again, so
// nothing audible is lost, and a failed load (after which music is switched off) leaves silence
// rather than an old tune that no setting can stop.
#pragma once

#include <string>
#include <vector>

#include "platform/audio/audio_device.h"

class MusicLibrary {
 public:
  // The device must outlive the library.
  explicit MusicLibrary(platform::AudioDevice& device) : device_(device) {}
  ~MusicLibrary();
  MusicLibrary(const MusicLibrary&) = delete;
  MusicLibrary& operator=(const MusicLibrary&) = delete;

  // Windows separators in the path are accepted, as the game writes "Sound\1.xm".
  // Returns the handle, 0 when the file is missing or not a module libxmp can play.
  int SongLoadFromFile(const std::string& path);
  // Starts or resumes the module; it becomes the one heard.
  void SongPlay(int handle);
  void SongStop(int handle);

  // Handles still loaded (at most one).
  const std::vector<int>& Loaded() const { return loaded_; }

 private:
  platform::AudioDevice& device_;
  std::vector<int> loaded_;
};
