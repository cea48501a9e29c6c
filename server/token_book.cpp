/*
 * Issues random single-use tokens and redeems each at most once within its time to live. expiry_
 * answers lookups, while issued_ keeps issue order so DropExpired can trim from the front. mutex_
 * guards both.
 */
#include "server/token_book.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace world {

std::string RandomToken() {
  std::array<std::uint8_t, 16> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may fill fewer bytes or be interrupted, so the loop repeats until all 16 are set.
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random source for tokens");
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const auto b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

TokenBook::TokenBook(std::chrono::seconds ttl, std::size_t capacity)
    : ttl_(ttl), capacity_(capacity == 0 ? 1 : capacity) {}

void TokenBook::DropExpired(Clock::time_point now) {
  while (!issued_.empty()) {
    const auto it = expiry_.find(issued_.front());
    // A redeemed token has no expiry entry and counts as stale; a fresh front entry stops the walk
    // only while fewer than capacity_ are held.
    const bool stale = it == expiry_.end() || it->second <= now;
    if (!stale && issued_.size() < capacity_) break;
    if (it != expiry_.end()) expiry_.erase(it);
    issued_.pop_front();
  }
}

std::string TokenBook::Issue() {
  std::string token = RandomToken();
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  DropExpired(now);
  expiry_[token] = now + ttl_;
  issued_.push_back(token);
  return token;
}

bool TokenBook::Redeem(std::string_view token) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  const auto it = expiry_.find(std::string(token));
  if (it == expiry_.end()) return false;
  const bool fresh = now < it->second;
  expiry_.erase(it);  // used or expired, it never counts again
  return fresh;
}

}  // namespace world
