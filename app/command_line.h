// The program's two informational options, --version and --help (--replay is the replay
// viewer's, app/replay_viewer.h). Every other argument is ignored and the game starts as it
// always did.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The version the program was built as.
const char* GameVersion();

// Prints the answer to an option to `out` and returns the exit code; nothing when the game is
// to start. `args` are the arguments after the program's name.
std::optional<int> HandleCommandLine(const std::vector<std::string>& args, std::ostream& out);
