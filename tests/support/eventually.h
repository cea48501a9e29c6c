// Waiting for what a test checks, in real time: it ends at the event, and its limit (a minute)
// only ends a test that hangs, however busy the machine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kvtest {

// Looks at `done` every few milliseconds until it holds; false after a minute.
inline bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kvtest
