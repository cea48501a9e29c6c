#include "platform/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace platform {
namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// The one thing the handler can reach: the write end of the current object's pipe.
std::atomic<int> g_write_end{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void WriteSignalNumber(int signo) {
  const int saved_errno = errno;
  const int fd = g_write_end.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signo);
    // A full pipe already holds a request to end; dropping this one loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "signal pipe");
  }
  // The handler must never block.
  ::fcntl(pipe_[1], F_SETFL, ::fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
  g_write_end.store(pipe_[1]);
  watcher_ = std::thread([this] { Watch(); });
  struct sigaction action = {};
  action.sa_handler = WriteSignalNumber;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
}

QuitSignals::~QuitSignals() {
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  g_write_end.store(-1);
  // The watcher reads what is left, then the end of the pipe.
  ::close(pipe_[1]);
  watcher_.join();
  ::close(pipe_[0]);
}

void QuitSignals::Watch() {
  unsigned char signo = 0;
  for (;;) {
    const ssize_t n = ::read(pipe_[0], &signo, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    on_signal_(signo);
  }
}

}  // namespace platform
