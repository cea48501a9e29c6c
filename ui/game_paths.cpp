#include "ui/game_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ui/config_file.h"

#ifndef KV_DATA_FROM_BIN
#define KV_DATA_FROM_BIN "../share/klevaria"
#endif

namespace fs = std::filesystem;

namespace {

std::string WithSeparator(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

bool IsFolder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string HomeFolder(const char* home) {
  if (home && *home) return home;
  // A session started without HOME (a service, a bare login) still has an account.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return pw->pw_dir;
  }
  return "/";
}

}  // namespace

std::string ProgramFolder() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  return WithSeparator(exe.parent_path().string());
}

GamePaths LocateGame(const std::string& program_dir, const char* xdg_config_home,
                     const char* home) {
  GamePaths paths;
  const std::string program = WithSeparator(program_dir);
  const fs::path shared = (fs::path(program) / KV_DATA_FROM_BIN).lexically_normal();
  if (IsFolder(fs::path(program) / "Data") || !IsFolder(shared / "Data")) {
    // Beside the program; without data anywhere the start-up names the missing file there.
    paths.DataDir = paths.ConfigDir = program;
    return paths;
  }
  paths.Installed = true;
  paths.DataDir = WithSeparator(shared.string());
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules ask.
  fs::path config = xdg_config_home && xdg_config_home[0] == '/'
                        ? fs::path(xdg_config_home)
                        : fs::path(HomeFolder(home)) / ".config";
  paths.ConfigDir = WithSeparator((config / "klevaria").lexically_normal().string());
  return paths;
}

GamePaths LocateGame(const std::string& program_dir) {
  return LocateGame(program_dir, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

void MakeConfigFolder(const std::string& dir) {
  // Parents first; a folder that is already there is left as it is.
  fs::path path;
  for (const auto& part : fs::path(dir)) {
    path /= part;
    if (part.empty() || ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) continue;
    throw ESettingsWriteError("Cannot create " + path.string() + ": " + std::strerror(errno));
  }
}
