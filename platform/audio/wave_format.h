// RIFF WAVE with uncompressed PCM: the form our effects are stored in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform {

struct WaveFormat {
  int channels = 1;  // 1 or 2
  int sample_rate = 22050;
  int bits = 16;  // 8 (unsigned) or 16 (signed little-endian)
};

struct WaveView {
  WaveFormat format;
  std::span<const std::uint8_t> data;  // the PCM bytes, whole frames only

  std::size_t Frames() const;
  double Seconds() const;
  // Sample of one channel scaled to -1..1.
  double Sample(std::size_t frame, int channel) const;
};

// Reads the header of a RIFF WAVE; nullopt when the bytes are not a PCM wave we can play.
// Every length in the file is checked against the bytes actually given.
std::optional<WaveView> ParseWave(std::span<const std::uint8_t> riff);

// Builds a complete RIFF WAVE file around PCM bytes.
std::vector<std::uint8_t> MakeWave(const WaveFormat& format, std::span<const std::uint8_t> pcm);

}  // namespace platform
