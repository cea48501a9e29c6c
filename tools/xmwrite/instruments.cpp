#include "tools/xmwrite/instruments.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>

namespace xm {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kMiddleC = 261.6256;

class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed) {}
  double Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ / 2147483647.5 - 1.0;
  }

 private:
  std::uint32_t state_;
};

// Scales to a common peak so that loudness is set by volumes in the song, not by the synthesis.
std::vector<std::int16_t> ToPcm(const std::vector<double>& v) {
  double peak = 1e-9;
  for (double x : v) peak = std::max(peak, std::abs(x));
  std::vector<std::int16_t> out;
  out.reserve(v.size());
  for (double x : v) out.push_back(std::int16_t(std::lround(x / peak * 30000)));
  return out;
}

// A loop of `cycles` periods of `period` samples holding harmonics 1..; any partial that is a
// whole number of times round the loop joins its start without a click.
Sample Loop(int period, int cycles, const std::function<double(double phase, double t)>& wave) {
  const int length = period * cycles;
  std::vector<double> v(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i)
    v[std::size_t(i)] = wave(kTwoPi * i / period, double(i) / length);
  Sample s;
  s.data = ToPcm(v);
  s.looped = true;
  s.loop_start = 0;
  s.loop_length = std::uint32_t(length);
  TuneSample(s, kMiddleC * period);
  return s;
}

Sample OneShot(int rate, double seconds, const std::function<double(double t)>& wave) {
  std::vector<double> v(std::size_t(rate * seconds));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = wave(double(i) / rate);
  // A short fade so that the end of the sample is silent.
  const std::size_t fade = std::min<std::size_t>(v.size(), std::size_t(rate * 0.01));
  for (std::size_t i = 0; i < fade; ++i) v[v.size() - 1 - i] *= double(i) / fade;
  Sample s;
  s.data = ToPcm(v);
  TuneSample(s, rate);
  return s;
}

// Attack, decay to a held level, and a release after key-off; in ticks.
Envelope Adsr(int attack, int decay, int sustain, int release) {
  Envelope e;
  e.points = {{0, attack ? 0 : 64},
              {std::max(1, attack), 64},
              {attack + decay + 1, sustain},
              {attack + decay + 1 + release, 0}};
  e.sustain = 2;
  return e;
}

// A nylon string, plucked: a Karplus-Strong loop with a warm sine body under it.
Instrument Pluck() {
  constexpr int kRate = 44100;
  const int period = int(std::lround(kRate / (2 * kMiddleC)));  // C-5, so most notes go down
  Noise noise(11);
  std::vector<double> line(static_cast<std::size_t>(period));
  double smooth = 0;
  for (double& x : line) x = smooth += 0.5 * (noise.Next() - smooth);  // a soft pick
  std::vector<double> v(std::size_t(kRate * 1.6));
  const double freq = kRate / (period + 0.5);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::size_t k = i % period;
    const double next = line[(k + 1) % period];
    const double out = line[k];
    line[k] = 0.996 * 0.5 * (out + next);
    const double t = double(i) / kRate;
    v[i] = out + 0.35 * std::sin(kTwoPi * freq * t) * std::exp(-t / 0.5);
  }
  for (std::size_t i = 0; i < 400; ++i) v[v.size() - 1 - i] *= i / 400.0;
  Instrument ins;
  ins.name = "Nylon pluck";
  ins.sample.data = ToPcm(v);
  TuneSample(ins.sample, kRate * kMiddleC / freq);
  ins.volume = Adsr(0, 1, 64, 6);
  ins.fadeout = 1024;
  return ins;
}

// Slow soft chords: two voices a hair apart in pitch beat gently against each other.
Instrument Pad() {
  Instrument ins;
  ins.name = "Soft pad";
  ins.sample = Loop(64, 128, [](double phase, double) {
    double v = 0;
    for (int h = 1; h <= 7; ++h) {
      const double a = 1.0 / (h * h * 0.6 + 0.4);
      v += a * (std::sin(h * phase) + std::sin(h * phase * 129.0 / 128.0 + h));
    }
    return v;
  });
  ins.volume = Adsr(14, 10, 48, 24);
  ins.fadeout = 400;
  return ins;
}

Instrument Bass(bool bouncy) {
  Instrument ins;
  ins.name = bouncy ? "Bouncy bass" : "Round bass";
  ins.sample = Loop(256, 1, [bouncy](double phase, double) {
    return std::sin(phase) + 0.3 * std::sin(2 * phase) +
           (bouncy ? 0.18 : 0.06) * std::sin(3 * phase) +
           (bouncy ? 0.08 : 0.0) * std::sin(4 * phase);
  });
  ins.volume = bouncy ? Adsr(0, 6, 30, 3) : Adsr(1, 16, 40, 6);
  ins.fadeout = bouncy ? 2048 : 1024;
  return ins;
}

// A wooden flute or whistle: nearly pure, a breath of noise, and a vibrato that grows in.
Instrument Flute() {
  // The breath is noise made of partials that fit the loop whole, so the loop has no seam.
  Noise noise(5);
  constexpr int kLength = 64 * 64;
  std::vector<double> breath(kLength, 0.0);
  for (int k = 300; k < 1400; k += 3) {
    const double offset = kTwoPi * noise.Next();
    for (int i = 0; i < kLength; ++i)
      breath[std::size_t(i)] += std::sin(kTwoPi * k * i / kLength + offset);
  }
  for (double& b : breath) b /= 20;
  Instrument ins;
  ins.name = "Whistle";
  ins.sample = Loop(64, 64, [&](double phase, double t) {
    const double b = breath[std::min(breath.size() - 1, std::size_t(t * breath.size()))];
    return std::sin(phase) + 0.22 * std::sin(2 * phase) + 0.06 * std::sin(3 * phase) + 0.12 * b;
  });
  ins.volume = Adsr(2, 4, 54, 5);
  ins.fadeout = 1500;
  ins.vibrato_type = 0;
  ins.vibrato_sweep = 60;
  ins.vibrato_depth = 3;
  ins.vibrato_rate = 12;
  return ins;
}

// Reeds of an accordion: two narrow pulses tuned slightly apart, the village "musette" sound.
Instrument Accordion() {
  Instrument ins;
  ins.name = "Accordion";
  ins.sample = Loop(64, 128, [](double phase, double) {
    double v = 0;
    for (int h = 1; h <= 14; ++h) {
      const double a = std::sin(std::numbers::pi * h * 0.3) / h;
      v += a * (std::sin(h * phase) + 0.8 * std::sin(h * phase * 129.0 / 128.0));
    }
    return v;
  });
  ins.volume = Adsr(1, 3, 52, 3);
  ins.fadeout = 2048;
  return ins;
}

Instrument Drum(const std::string& kind) {
  constexpr int kRate = 22050;
  Noise noise(kind.size() * 97 + 3);
  Instrument ins;
  ins.name = kind;
  if (kind == "kick") {
    double phase = 0;
    ins.sample = OneShot(kRate, 0.35, [&](double t) {
      phase += kTwoPi * (45 + 110 * std::exp(-t / 0.03)) / kRate;
      return std::sin(phase) * std::exp(-t / 0.12) + 0.3 * noise.Next() * std::exp(-t / 0.003);
    });
  } else if (kind == "snare") {
    double lp = 0;
    ins.sample = OneShot(kRate, 0.25, [&](double t) {
      const double n = noise.Next();
      lp += 0.6 * (n - lp);
      return 0.6 * std::sin(kTwoPi * 190 * t) * std::exp(-t / 0.04) + lp * std::exp(-t / 0.07);
    });
  } else if (kind == "hat") {
    double last = 0;
    ins.sample = OneShot(kRate, 0.12, [&](double t) {
      const double n = noise.Next(), high = n - last;  // only the hiss
      last = n;
      return high * std::exp(-t / 0.022);
    });
  } else if (kind == "brush") {
    double lp = 0, last = 0;
    ins.sample = OneShot(kRate, 0.3, [&](double t) {
      lp += 0.35 * (noise.Next() - lp);
      const double band = lp - last;
      last = lp;
      return band * std::min(1.0, t / 0.02) * std::exp(-t / 0.08);
    });
  } else if (kind == "tap") {
    double lp = 0;
    ins.sample = OneShot(kRate, 0.08, [&](double t) {
      lp += 0.5 * (noise.Next() - lp);
      return lp * std::exp(-t / 0.012);
    });
  } else {
    throw std::invalid_argument("unknown instrument kind '" + kind + "'");
  }
  ins.volume = Adsr(0, 0, 64, 2);
  return ins;
}

}  // namespace

Instrument MakeInstrument(const std::string& kind) {
  if (kind == "pluck") return Pluck();
  if (kind == "pad") return Pad();
  if (kind == "bass") return Bass(false);
  if (kind == "bouncybass") return Bass(true);
  if (kind == "flute") return Flute();
  if (kind == "accordion") return Accordion();
  return Drum(kind);
}

}  // namespace xm
