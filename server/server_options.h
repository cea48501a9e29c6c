// Command-line options shared by the server programs: each option is declared once with its
// help text, and parsing fills the caller's variables.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "server/http_server.h"

namespace world {

class OptionParser {
 public:
  // `version` is what --version prints; --help prints the usage built from the declarations.
  OptionParser(std::string program, std::string version);

  void Text(std::string name, std::string value_name, std::string help, std::string& out);
  // May be given several times; each value is appended.
  void Texts(std::string name, std::string value_name, std::string help,
             std::vector<std::string>& out);
  void Number(std::string name, std::string help, std::int64_t min, std::int64_t max,
              std::int64_t& out);

  // Returns an exit code when the program should stop at once (0 after --help or --version,
  // 2 after a bad option, with the reason and the usage on `err`).
  std::optional<int> Parse(int argc, char** argv, std::ostream& out, std::ostream& err) const;
  std::string Usage() const;

 private:
  struct Option {
    std::string name, value_name, help;
    std::function<bool(const std::string&)> take;  // false when the value does not fit
  };
  std::string program_, version_;
  std::vector<Option> options_;
};

// Where a server listens and whom it believes about client addresses.
struct ListenOptions {
  std::string bind = "127.0.0.1";
  std::int64_t port = 8080;
  std::vector<std::string> trusted_proxies;

  void Declare(OptionParser& parser);
};

// The caps of the HTTP listener an operator may change.
struct HttpLimitOptions {
  std::int64_t connections = 512;
  std::int64_t per_address = 16;

  void Declare(OptionParser& parser);
  void ApplyTo(HttpLimits& limits) const;
};

// SIGINT and SIGTERM taken by one waiting thread, so stopping never runs inside a signal handler.
// Construct it before the server starts threads of its own: they inherit the blocked signals.
class StopSignals {
 public:
  StopSignals();
  // Runs `run`; a signal meanwhile calls `stop`, which must make `run` return.
  bool Serve(const std::function<bool()>& run, const std::function<void()>& stop);

 private:
  sigset_t signals_;
};

}  // namespace world
