// An extended module (XM) held in memory and its writer. Only what our songs use: one sample
// per instrument, 16-bit samples, volume envelopes and auto-vibrato.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xm {

constexpr int kKeyOff = 97;

struct Cell {
  std::uint8_t note = 0;        // 1..96 (C-0 is 1), kKeyOff, or 0 for none
  std::uint8_t instrument = 0;  // 1-based, 0 for none
  std::uint8_t volume = 0;      // volume column: 0x10 + 0..64, or 0 for none
  std::uint8_t effect = 0;
  std::uint8_t param = 0;
};

struct Pattern {
  int rows = 64;
  std::vector<Cell> cells;  // rows * channels, row by row
};

struct Sample {
  std::string name;
  std::vector<std::int16_t> data;
  bool looped = false;
  std::uint32_t loop_start = 0, loop_length = 0;  // in samples
  int volume = 64;                                // 0..64
  int panning = 128;                              // 0..255
  int relative_note = 0;
  int finetune = 0;  // -128..127, 1/128 semitone
};

struct Envelope {
  std::vector<std::pair<int, int>> points;  // (tick, level 0..64), at most 12
  int sustain = -1;                         // index of the sustain point, -1 for none
};

struct Instrument {
  std::string name;
  Sample sample;
  Envelope volume;
  int fadeout = 0;  // 0..4095, applied after key-off
  int vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
};

struct Module {
  std::string name;
  int channels = 8;
  int speed = 6;  // ticks per row
  int bpm = 125;
  int restart = 0;  // order index the song loops back to
  std::vector<int> order;
  std::vector<Pattern> patterns;
  std::vector<Instrument> instruments;
};

std::vector<std::uint8_t> Write(const Module& module);

// Relative note and finetune that make note C-4 play a sample at rate_at_c4 samples a second.
void TuneSample(Sample& sample, double rate_at_c4);

}  // namespace xm
