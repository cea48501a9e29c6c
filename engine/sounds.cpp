#include "engine/sounds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/audio/wave_format.h"

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// A fixed-seed generator keeps every build of the effects identical.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed) {}
  double Next() {  // -1..1
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ / 2147483647.5 - 1.0;
  }

 private:
  std::uint32_t state_;
};

struct Signal {
  int rate;
  std::vector<double> left, right;  // right stays empty for mono

  Signal(int rate_hz, double seconds, bool stereo) : rate(rate_hz) {
    left.assign(std::size_t(seconds * rate), 0.0);
    if (stereo) right.assign(left.size(), 0.0);
  }
  std::size_t Size() const { return left.size(); }
  double Time(std::size_t i) const { return double(i) / rate; }
  // Adds a sound at a place in the stereo field (-1 left .. 1 right; ignored for mono).
  void Add(std::size_t i, double value, double pan = 0) {
    if (i >= left.size()) return;
    if (right.empty()) {
      left[i] += value;
      return;
    }
    left[i] += value * std::min(1.0, 1 - pan);
    right[i] += value * std::min(1.0, 1 + pan);
  }
};

double Decay(double t, double tau) { return t < 0 ? 0 : std::exp(-t / tau); }

// Short linear ramps at both ends so that no effect starts or stops with a click.
void Fade(std::vector<double>& s, int rate, double in_s, double out_s) {
  const std::size_t in = std::size_t(in_s * rate), out = std::size_t(out_s * rate);
  for (std::size_t i = 0; i < in && i < s.size(); ++i) s[i] *= double(i) / in;
  for (std::size_t i = 0; i < out && i < s.size(); ++i) s[s.size() - 1 - i] *= double(i) / out;
}

std::vector<std::uint8_t> ToWave(Signal& signal, int bits, double peak) {
  const bool stereo = !signal.right.empty();
  double highest = 1e-9;
  for (auto* channel : {&signal.left, &signal.right}) {
    Fade(*channel, signal.rate, 0.002, 0.03);
    for (double v : *channel) highest = std::max(highest, std::abs(v));
  }
  const double gain = peak / highest;
  Noise dither(7);
  std::vector<std::uint8_t> pcm;
  for (std::size_t i = 0; i < signal.Size(); ++i) {
    for (int c = 0; c < (stereo ? 2 : 1); ++c) {
      const double v = (c ? signal.right[i] : signal.left[i]) * gain;
      if (bits == 8) {
        // Dither hides the coarse 8-bit steps in the quiet tail.
        const double d = (dither.Next() + dither.Next()) * 0.5;
        pcm.push_back(std::uint8_t(std::clamp(std::lround(128 + v * 127 + d), 0L, 255L)));
      } else {
        const auto s = std::int16_t(std::clamp(std::lround(v * 32767), -32767L, 32767L));
        pcm.push_back(std::uint8_t(s & 0xFF));
        pcm.push_back(std::uint8_t((s >> 8) & 0xFF));
      }
    }
  }
  return platform::MakeWave({stereo ? 2 : 1, signal.rate, bits}, pcm);
}

// A band-limited tone: harmonic n has weight(n, t) and nothing reaches the Nyquist limit.
template <typename Weight>
double Harmonics(double phase, double freq, int rate, double t, Weight weight) {
  double sum = 0;
  for (int n = 1; n * freq < rate * 0.45; ++n) sum += weight(n, t) * std::sin(n * phase);
  return sum;
}

// The reel's pawl: a tick and a slightly lower tock, about twelve a second, soft and woody.
std::vector<std::uint8_t> MakeUp() {
  Signal s(22050, 4.7, true);
  Noise noise(12345);
  constexpr double kClicks = 12.0, kClickLen = 0.03;
  for (int k = 0; k / kClicks < 4.7 - kClickLen; ++k) {
    const double start = 0.01 + k / kClicks + 0.002 * noise.Next();
    const double ring = (k % 2 ? 2250.0 : 2600.0) * (1 + 0.01 * noise.Next());
    const double level = (k % 2 ? 0.8 : 1.0) * (0.9 + 0.1 * noise.Next());
    const double pan = 0.15 * std::sin(k * 0.7);
    const auto first = std::size_t(start * s.rate);
    double hiss_lp = 0, knock_phase = 0, ring_phase = 0;
    for (std::size_t i = 0; i < std::size_t(kClickLen * s.rate); ++i) {
      const double t = double(i) / s.rate;
      hiss_lp += 0.35 * (noise.Next() - hiss_lp);  // takes the edge off the noise
      ring_phase += kTwoPi * ring / s.rate;
      knock_phase += kTwoPi * 700 / s.rate;
      const double v = hiss_lp * Decay(t, 0.0015) * 0.9 +
                       std::sin(ring_phase) * Decay(t, 0.004) * 0.5 +
                       std::sin(knock_phase) * Decay(t, 0.009) * 0.45;
      s.Add(first + i, v * level, pan);
    }
  }
  return ToWave(s, 16, 0.4);
}

// A splash, then a bright rising chime of two bells.
std::vector<std::uint8_t> MakePoimal() {
  Signal s(22050, 0.4, true);
  Noise noise(777);
  double lp[2] = {0, 0};
  for (std::size_t i = 0; i < s.Size(); ++i) {
    const double t = s.Time(i);
    // The splash darkens as it dies away: its low-pass closes from ~4 kHz to ~600 Hz.
    const double cutoff = 600 + 3400 * Decay(t, 0.04);
    const double a = 1 - std::exp(-kTwoPi * cutoff / s.rate);
    const double env = std::min(1.0, t / 0.004) * Decay(t - 0.004, 0.045);
    for (int c = 0; c < 2; ++c) lp[c] += a * (noise.Next() - lp[c]);
    s.left[i] += lp[0] * env * 0.9;
    s.right[i] += lp[1] * env * 0.9;
  }
  // Two droplets rising in pitch, as water falls back.
  for (double at : {0.035, 0.07}) {
    double phase = 0;
    for (std::size_t i = 0; i < std::size_t(0.03 * s.rate); ++i) {
      const double t = double(i) / s.rate;
      phase += kTwoPi * (800 + 40000 * t) / s.rate;
      s.Add(std::size_t(at * s.rate) + i, std::sin(phase) * Decay(t, 0.008) * 0.25,
            at < 0.05 ? -0.4 : 0.4);
    }
  }
  struct Bell {
    double at, freq, tau, pan;
  };
  for (const Bell& b : {Bell{0.10, 1318.5, 0.09, -0.25}, Bell{0.18, 1760.0, 0.11, 0.25}}) {
    for (std::size_t i = 0; i + std::size_t(b.at * s.rate) < s.Size(); ++i) {
      const double t = double(i) / s.rate, w = kTwoPi * b.freq * t;
      const double v = std::sin(w) * Decay(t, b.tau) + 0.3 * std::sin(2 * w) * Decay(t, b.tau / 2) +
                       0.12 * std::sin(3.01 * w) * Decay(t, b.tau / 3);
      s.Add(std::size_t(b.at * s.rate) + i, v * std::min(1.0, t / 0.002) * 0.7, b.pan);
    }
  }
  return ToWave(s, 16, 0.5);
}

// Four quick brass notes up the major chord, then the top note held over the chord.
std::vector<std::uint8_t> MakeLevel() {
  Signal s(12000, 1.1, false);
  struct Note {
    double at, len, freq, level;
  };
  const Note notes[] = {{0.00, 0.11, 392.00, 0.8},  {0.12, 0.11, 523.25, 0.8},
                        {0.24, 0.11, 659.26, 0.85}, {0.36, 0.11, 783.99, 0.9},
                        {0.48, 0.62, 1046.50, 1.0}, {0.48, 0.62, 659.26, 0.45},
                        {0.48, 0.62, 783.99, 0.45}};
  for (const Note& n : notes) {
    double phase = 0;
    const auto first = std::size_t(n.at * s.rate);
    for (std::size_t i = 0; i < std::size_t(n.len * s.rate); ++i) {
      const double t = double(i) / s.rate;
      const bool held = n.len > 0.3;
      const double vibrato =
          held ? 1 + 0.006 * std::sin(kTwoPi * 5.5 * t) * std::min(1.0, t / 0.2) : 1;
      phase += kTwoPi * n.freq * vibrato / s.rate;
      // Brass opens up: the upper harmonics arrive a little after the fundamental.
      const double tone = Harmonics(phase, n.freq, s.rate, t, [](int h, double tt) {
        return std::min(1.0, tt / (0.008 * h)) / std::pow(h, 1.3);
      });
      const double release = held ? 0.25 : 0.03;
      const double env = std::min(1.0, t / 0.01) * std::min(1.0, (n.len - t) / release);
      s.Add(first + i, tone * env * n.level);
    }
  }
  return ToWave(s, 16, 0.5);
}

// A muted trombone going "wah-wah-waaah" down by semitones: each note's brightness swells and
// closes again, the last one wobbles as it fades.
std::vector<std::uint8_t> MakeOver() {
  Signal s(11025, 1.35, false);
  struct Note {
    double at, len, freq;
  };
  const Note notes[] = {{0.0, 0.32, 233.08}, {0.34, 0.32, 220.0}, {0.68, 0.67, 207.65}};
  for (const Note& n : notes) {
    double phase = 0;
    const bool last = n.len > 0.5;
    for (std::size_t i = 0; i < std::size_t(n.len * s.rate); ++i) {
      const double t = double(i) / s.rate;
      const double vibrato =
          last ? 1 + 0.015 * std::sin(kTwoPi * 6 * t) * std::min(1.0, t / 0.15) : 1;
      phase += kTwoPi * n.freq * vibrato / s.rate;
      const double open = std::sin(std::numbers::pi * std::min(1.0, t / std::min(n.len, 0.34)));
      const double centre = 350 + 1000 * open;  // the mute opening and closing
      const double freq = n.freq;
      const double tone = Harmonics(phase, freq, s.rate, t, [&](int h, double) {
        const double x = (h * freq - centre) / (0.6 * centre);
        return (1 / (1 + x * x) + 0.1) / h;
      });
      const double env = std::min(1.0, t / 0.02) * std::min(1.0, (n.len - t) / (last ? 0.3 : 0.04));
      s.Add(std::size_t(n.at * s.rate) + i, tone * env);
    }
  }
  return ToWave(s, 8, 0.55);
}

}  // namespace

std::vector<GameSound> MakeGameSounds() {
  return {{"Up", 0, MakeUp()},
          {"Poimal", 1, MakePoimal()},
          {"Level", 0, MakeLevel()},
          {"Over", 1, MakeOver()}};
}

void AddGameSounds(TDXWaveList& list) {
  for (auto& sound : MakeGameSounds())
    list.Add(sound.name, std::move(sound.wave), false, sound.max_playing_count);
  list.Initialize();
}
