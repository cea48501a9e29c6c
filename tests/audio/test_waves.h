// Small PCM waves for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/audio/wave_format.h"

// Builds a silent mono 16-bit 22050 Hz wave with two zero bytes per frame, 100 frames by default.
inline std::vector<std::uint8_t> TinyWave(int frames = 100) {
  std::vector<std::uint8_t> pcm(std::size_t(frames) * 2, 0);
  return platform::MakeWave({1, 22050, 16}, pcm);
}
