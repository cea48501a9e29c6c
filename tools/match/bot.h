// A simple fisher for whole games and matches: it steers toward the nearest fish of a kind the
// level still asks for, lowers the hook to its depth and reels it in, and in a match now and
// then asks for the standings (F5). It plays only through the keys a player holds.
#pragma once

#include <cstdint>
#include <random>

class TForm1;
namespace platform {
class HeadlessHost;
}

namespace match {

class Bot {
 public:
  explicit Bot(std::uint32_t seed) : rng_(seed) {}
  // Sets the held keys for the coming frame.
  void Play(TForm1& form, platform::HeadlessHost& host);

 private:
  void Release(platform::HeadlessHost& host);
  std::mt19937 rng_;
  bool lowering_ = false;
  int target_depth_ = 0;
};

}  // namespace match
