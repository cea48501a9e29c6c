/*
 * Finds a web address, either given directly or read from the URL= line of a .url shortcut file,
 * and opens it with xdg-open without waiting for it. IsWebAddress checks every address before it
 * is returned or launched.
 */
#include "platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <thread>

extern char** environ;

namespace platform {
namespace {

bool IsWebAddress(const std::string& s) {
  auto lower = s.substr(0, 8);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  bool scheme = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
  if (!scheme || s.size() > 2048) return false;
  // No control characters or spaces: the address goes to another program as one argument.
  return std::none_of(s.begin(), s.end(), [](unsigned char c) { return c <= ' ' || c == 127; });
}

bool EndsWithUrl(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".url";
}

}  // namespace

std::optional<std::string> DesktopTarget(const std::string& path) {
  if (IsWebAddress(path)) return path;
  if (!EndsWithUrl(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  int lines = 0;
  // The counter stops the loop when the 200th line is read, so only the first 199 lines are
  // examined.
  while (std::getline(in, line) && ++lines < 200) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first URL= line with a value decides; if its value is not a web address, there is no
    // result and the search ends there.
    if (line.size() > 4 && (line.rfind("URL=", 0) == 0 || line.rfind("url=", 0) == 0)) {
      std::string url = line.substr(4);
      if (IsWebAddress(url)) return url;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool LaunchDesktopOpen(const std::string& url) {
  if (!IsWebAddress(url)) return false;
  pid_t pid = 0;
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  // True only means the program was started, not that it opened the address.
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // Reap it in the background so that no zombie is left behind and the game never waits.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace platform
