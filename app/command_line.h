// The program's options: --version and --help answer and end; --coordinator picks the
// coordinator of Internet games for this run (--replay is the replay viewer's,
// app/replay_viewer.h). Every other argument is ignored and the game starts as it always did.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The version the program was built as.
const char* GameVersion();

// The coordinator of Internet games the game was built to ask, without a trailing "/".
std::string BuiltInCoordinator();

// Prints the answer to an option to `out` and returns the exit code; nothing when the game is
// to start. `args` are the arguments after the program's name.
std::optional<int> HandleCommandLine(const std::vector<std::string>& args, std::ostream& out);

// The coordinator this run asks: `--coordinator URL` (or `--coordinator=URL`) over the
// environment's KV_COORDINATOR (`environment`; null or empty: not set) over the built-in one.
// A group of friends or a community points its games at its own coordinator this way, without
// building the game again.
struct CoordinatorChoice {
  std::string url;    // "http://HOST[:PORT]", without a trailing "/"
  std::string error;  // why the address given cannot be used; empty when it can
};
CoordinatorChoice ChooseCoordinator(const std::vector<std::string>& args, const char* environment);
