// Server programs started as an operator starts them, for the tests that need a process of
// their own: its standard output and error go to files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kvtest {

std::string ReadFile(const std::string& path);

// Starts `program` with `args`; its standard output goes to `out`, its standard error to `err`.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& out, const std::string& err);

// Its exit code, or 128 + the signal that ended it.
int Wait(pid_t pid);
// The same, killing it first when it has not ended within `within`.
int WaitAtMost(pid_t pid, std::chrono::milliseconds within);

// Waits until the file `path` holds `text`; false when it does not within `within`.
bool WaitForText(const std::string& path, const std::string& text,
                 std::chrono::milliseconds within);

}  // namespace kvtest
