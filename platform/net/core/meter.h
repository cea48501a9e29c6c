// Bytes held anywhere for others, with the most ever held at once. Counted by the network side
// and read by the game's; the only state of the core both sides touch.
#pragma once

#include <atomic>
#include <cstddef>

namespace session::core {

class Meter {
 public:
  void Add(std::size_t n) {
    std::size_t now = held_.fetch_add(n) + n;
    std::size_t peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
  }
  void Sub(std::size_t n) { held_.fetch_sub(n); }
  std::size_t Held() const { return held_.load(); }
  std::size_t Peak() const { return peak_.load(); }

 private:
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> peak_{0};
};

}  // namespace session::core
