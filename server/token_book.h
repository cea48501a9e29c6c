// Single-use tokens handed out by the version check and redeemed by one submission each.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace world {

class TokenBook {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `capacity` tokens are outstanding; a flood of version checks pushes out the oldest.
  explicit TokenBook(std::chrono::seconds ttl, std::size_t capacity = 10000);

  std::string Issue();
  // True exactly once for a token that was issued here and has not expired.
  bool Redeem(std::string_view token);

  std::chrono::seconds Ttl() const { return ttl_; }

 private:
  void DropExpired(Clock::time_point now);

  std::chrono::seconds ttl_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_map<std::string, Clock::time_point> expiry_;
  std::deque<std::string> issued_;  // issue order, which is also expiry order
};

// 128 bits from the kernel's generator, as 32 lower-case hex digits.
std::string RandomToken();

}  // namespace world
