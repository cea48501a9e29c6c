// Opening web addresses through the desktop. Only http and https addresses are ever handed
// on, either given directly or read from an Internet-shortcut (.url) file; anything else is
// refused, so no file name or text from outside can make us run a program.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The address the desktop should open for `path`, or nothing when it must be refused.
std::optional<std::string> DesktopTarget(const std::string& path);

// Starts `xdg-open url` without a shell and without waiting; false when it could not start.
bool LaunchDesktopOpen(const std::string& url);

}  // namespace platform
