// The sound output the game talks to: wave buffers for the effects and one stream of tracker
// music. SdlAudioDevice drives a real (or silent dummy) device; RecordingAudioDevice stands in
// for it in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;

  // True when an output runs. Without one every effect call does nothing, but modules still load
  // so that a good music file is never reported as broken.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Effects. Buffer numbers start at 1; 0 means "none".
  // A RIFF WAVE with uncompressed PCM becomes a playable buffer; anything else gives 0.
  virtual int LoadWave(std::span<const std::uint8_t> riff) = 0;
  // A second buffer over the same samples, so that one sound can overlap itself.
  virtual int DuplicateBuffer(int buffer) = 0;
  virtual void FreeBuffer(int buffer) = 0;
  // Always plays from the start: a buffer that is still playing is cut and rewound.
  virtual void Play(int buffer, bool looped) = 0;
  virtual void Stop(int buffer) = 0;
  virtual bool IsPlaying(int buffer) = 0;

  // Music. Song numbers start at 1; 0 means "none" (and is what a failed load gives).
  virtual int LoadSong(const std::string& path) = 0;
  // Starts the song or resumes it where it was stopped; it becomes the one heard, any other
  // song falls silent (keeping its place).
  virtual void PlaySong(int song) = 0;
  virtual void StopSong(int song) = 0;
  virtual void FreeSong(int song) = 0;
  // How far the song has played within its current pass, in milliseconds.
  virtual int SongPositionMs(int song) = 0;
};

// The real device: SDL2_mixer channels for effects, libxmp feeding the music hook.
std::unique_ptr<AudioDevice> CreateSdlAudioDevice();

}  // namespace platform
