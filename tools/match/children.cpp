/*
 * Runs a program as a child process joined by two pipes: lines are written to its standard input,
 * and its standard output is read without blocking. The constructor forks and execs, Send writes
 * one line, and Poll gathers what arrived and returns complete lines, keeping a partial one in
 * buffer_ for the next call. Running reaps the child with WNOHANG and caches its status in
 * status_; Kill and the destructor check it first, so an ended child is never signalled or waited
 * for again.
 */
#include "tools/match/children.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace match {

Child::Child(const std::vector<std::string>& argv) {
  int in[2], out[2];
  // The pipes are close-on-exec, so the program keeps only the copies dup2 makes as its standard
  // input and output, which do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  pid_ = fork();
  if (pid_ == 0) {
    // A run that dies leaves no peer playing: each is asked to stop, and removes its folder.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Exit 127 when the program cannot be started.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  // A non-blocking output lets Poll read until the pipe is empty instead of waiting for the child.
  fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

Child::~Child() {
  // Closing its input first lets the child see end of input before any kill.
  if (in_ >= 0) close(in_);
  int status = 0;
  if (Running(status)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

void Child::Send(const std::string& line) {
  const std::string text = line + "\n";
  // A peer that has gone cannot hear; its end is noticed by Running.
  (void)!write(in_, text.data(), text.size());
}

std::vector<std::string> Child::Poll() {
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(out_, chunk, sizeof chunk);
    // 0 means the child closed its output and -1 that nothing more is waiting; either way reading
    // stops for this call.
    if (n <= 0) break;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  std::vector<std::string> lines;
  for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
    lines.push_back(buffer_.substr(0, end));
    buffer_.erase(0, end + 1);
  }
  return lines;
}

void Child::Kill() {
  int status = 0;
  if (!Running(status)) return;
  kill(pid_, SIGKILL);
  int s = 0;
  // A killed child reports 128 + 9 = 137, as Running would report it.
  if (waitpid(pid_, &s, 0) == pid_) status_ = 128 + SIGKILL;
}

bool Child::Running(int& status) {
  if (status_ < 0 && pid_ > 0) {
    int s = 0;
    if (waitpid(pid_, &s, WNOHANG) == pid_) {
      // An exit gives its code and a signal gives 128 plus the signal, so SIGTERM (15) gives 143.
      status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    }
  }
  status = status_;
  return status_ < 0;
}

}  // namespace match
