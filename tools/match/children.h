// The peers of a match run: child processes of this program, each one game, spoken to with
// one-line commands on their standard input and heard line by line on their standard output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace match {

class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Send(const std::string& line);
  // Complete lines that arrived, without waiting.
  std::vector<std::string> Poll();
  // Ends it at once; it has ended when this returns.
  void Kill();
  // Whether it is still running; once it has ended, `status` is its exit code, or 128 + the
  // signal that ended it.
  bool Running(int& status);

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  int status_ = -1;
};

}  // namespace match
