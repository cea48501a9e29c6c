#include "server/submission_limiter.h"

namespace world {
namespace {

// Past this many tracked addresses, idle ones are forgotten so the map cannot grow without end.
constexpr std::size_t kSweepAt = 10000;

}  // namespace

SubmissionLimiter::SubmissionLimiter(std::size_t max_per_window, std::chrono::seconds window)
    : max_(max_per_window), window_(window) {}

bool SubmissionLimiter::Allow(const std::string& address) {
  const auto now = Clock::now();
  const auto cutoff = now - window_;
  std::lock_guard lock(mutex_);
  if (recent_.size() >= kSweepAt) {
    for (auto it = recent_.begin(); it != recent_.end();) {
      it = (it->second.empty() || it->second.back() <= cutoff) ? recent_.erase(it) : std::next(it);
    }
  }
  auto& times = recent_[address];
  while (!times.empty() && times.front() <= cutoff) times.pop_front();
  if (times.size() >= max_) return false;
  times.push_back(now);
  return true;
}

}  // namespace world
