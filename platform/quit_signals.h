// The signals by which the system asks a program to end: SIGTERM (a logout, a service manager,
// `kill`), SIGINT (Ctrl+C in the terminal) and SIGHUP (the terminal went away). A signal handler
// may do next to nothing, so ours only writes the signal's number into a pipe; a thread of this
// object reads it and passes it on, where ordinary code may run.
#pragma once

#include <csignal>
#include <functional>
#include <thread>

namespace platform {

class QuitSignals {
 public:
  // Catches the three signals until destroyed, then restores what was there before;
  // `on_signal` runs on this object's thread with the signal's number. One per process.
  explicit QuitSignals(std::function<void(int)> on_signal);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  void Watch();

  std::function<void(int)> on_signal_;
  int pipe_[2] = {-1, -1};
  struct sigaction previous_[3] = {};
  std::thread watcher_;
};

}  // namespace platform
