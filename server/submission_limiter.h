// Caps how many submissions one network address may make within a sliding window.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace world {

class SubmissionLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  SubmissionLimiter(std::size_t max_per_window, std::chrono::seconds window);

  // Counts the attempt; false once the address has used up its allowance in this window.
  bool Allow(const std::string& address);

 private:
  std::size_t max_;
  std::chrono::seconds window_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> recent_;
};

}  // namespace world
