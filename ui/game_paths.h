// Where the game finds its pictures and music, and where it keeps Config.cfg. The layout decides,
// not the permissions: a program with Data/ beside it (the build folder, a portable copy) keeps
// everything beside itself; an installed program reads its data from the prefix's share folder
// and keeps Config.cfg in the player's configuration folder.
#pragma once

#include <string>

struct GamePaths {
  std::string DataDir;    // holds Data/ and Sound/; with its trailing separator
  std::string ConfigDir;  // holds Config.cfg; with its trailing separator
  bool Installed = false;
};

// The folder of the running program file, with its trailing separator.
std::string ProgramFolder();

// `program_dir` is the program's folder. The two variables are those of the environment
// (null when unset); the installed layout keeps Config.cfg in
// $XDG_CONFIG_HOME/klevaria/, or ~/.config/klevaria/ when that is unset or not absolute.
GamePaths LocateGame(const std::string& program_dir, const char* xdg_config_home, const char* home);
// The same with the process's environment.
GamePaths LocateGame(const std::string& program_dir);

// Creates the folder of Config.cfg and its missing parents, private to the player as a
// configuration folder should be. Throws ESettingsWriteError when that cannot be done.
void MakeConfigFolder(const std::string& dir);
