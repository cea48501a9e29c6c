// Where the game looks for its data and keeps Config.cfg: beside the program when Data/ is
// there, in the player's configuration folder when the program is installed; and the two
// command-line options.
#include "ui/game_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/command_line.h"
#include "support/game_fixture.h"
#include "ui/config_file.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder with an installed tree (prefix/bin, prefix/share/klevaria/{Data,Sound}
// linked to the built ones) and room for a home folder.
class Scratch {
 public:
  Scratch() {
    static int counter = 0;
    root_ = fs::temp_directory_path() /
            ("klevaria-paths-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "prefix/bin");
    fs::create_directories(root_ / "prefix/share/klevaria");
    const fs::path game(KV_GAME_DIR);
    fs::create_directory_symlink(game / "Data", root_ / "prefix/share/klevaria/Data");
    fs::create_directory_symlink(game / "Sound", root_ / "prefix/share/klevaria/Sound");
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Dir(const std::string& sub) const { return (root_ / sub).string() + "/"; }
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
};

struct LayoutCase {
  const char* name;
  bool data_beside_program;
  const char* xdg_config_home;  // "@" stands for the scratch folder
  const char* home;
  bool installed;
  const char* config_dir;  // in the scratch folder; "" for the program's folder
};

TEST(GamePaths, TheLayoutDecidesWhereDataAndSettingsLive) {
  const LayoutCase cases[] = {
      {"portable copy", true, "@/xdg", "@/home", false, ""},
      {"installed, XDG_CONFIG_HOME", false, "@/xdg", "@/home", true, "xdg/klevaria"},
      {"installed, no XDG_CONFIG_HOME", false, nullptr, "@/home", true, "home/.config/klevaria"},
      {"installed, empty XDG_CONFIG_HOME", false, "", "@/home", true, "home/.config/klevaria"},
      {"installed, relative XDG_CONFIG_HOME", false, "xdg", "@/home", true,
       "home/.config/klevaria"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    if (c.data_beside_program) fs::create_directory(s.Root() / "prefix/bin/Data");
    auto expand = [&](const char* v) -> std::string {
      std::string text = v ? v : "";
      if (text.rfind("@", 0) == 0) text = s.Root().string() + text.substr(1);
      return text;
    };
    const std::string xdg = expand(c.xdg_config_home), home = expand(c.home);
    const GamePaths p = LocateGame(s.Dir("prefix/bin").c_str(),
                                   c.xdg_config_home ? xdg.c_str() : nullptr, home.c_str());
    EXPECT_EQ(p.Installed, c.installed);
    EXPECT_EQ(p.DataDir, c.installed ? s.Dir("prefix/share/klevaria") : s.Dir("prefix/bin"));
    EXPECT_EQ(p.ConfigDir, *c.config_dir ? s.Dir(c.config_dir) : s.Dir("prefix/bin"));
  }
}

TEST(GamePaths, WithoutDataAnywhereEverythingStaysBesideTheProgram) {
  Scratch s;
  const GamePaths p = LocateGame(s.Dir("nowhere"), "/tmp", "/tmp");
  EXPECT_FALSE(p.Installed);
  EXPECT_EQ(p.DataDir, s.Dir("nowhere"));
  EXPECT_EQ(p.ConfigDir, s.Dir("nowhere"));
}

TEST(GamePaths, TheConfigFolderIsCreatedPrivateWithItsParents) {
  Scratch s;
  const std::string dir = s.Dir("home/.config/klevaria");
  MakeConfigFolder(dir);
  MakeConfigFolder(dir);  // already there: nothing to do
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A file where a folder should be is reported, not ignored.
  std::ofstream(s.Root() / "blocked");
  EXPECT_THROW(MakeConfigFolder(s.Dir("blocked/klevaria")), ESettingsWriteError);
}

// The installed game as a player starts it: the data from the share folder, Config.cfg created
// in the configuration folder on the first save, and nothing written beside the program.
TEST(GamePaths, AnInstalledGameKeepsItsSettingsInTheConfigFolder) {
  Scratch s;
  const std::string xdg = (s.Root() / "xdg").string();
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  {
    kvtest::Game g(1, true, [&](FormOptions& o) { o.app_dir = s.Dir("prefix/bin"); });
    TForm1& f = *g.form;
    EXPECT_EQ(f.AppDir, s.Dir("prefix/share/klevaria"));
    EXPECT_EQ(f.ConfigDir, xdg + "/klevaria/");
    EXPECT_EQ(f.Screen, "Menu");  // pictures found
    EXPECT_EQ(f.MusicOn, 1);      // music found
    EXPECT_EQ(fs::file_size(xdg + "/klevaria/Config.cfg"), 240u);
    EXPECT_FALSE(fs::exists(s.Root() / "prefix/bin/Config.cfg"));
    EXPECT_FALSE(fs::exists(s.Root() / "prefix/share/klevaria/Config.cfg"));
    // A change is saved there too and read back by the next start.
    f.Windowed = 1;
    f.ApplyDisplayMode();
  }
  {
    kvtest::Game g(1, true, [&](FormOptions& o) { o.app_dir = s.Dir("prefix/bin"); });
    EXPECT_EQ(g.form->Windowed, 1);
  }
  if (old) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(CommandLine, VersionAndHelpAnswerAndEverythingElseStartsTheGame) {
  std::ostringstream out;
  EXPECT_EQ(HandleCommandLine({"--version"}, out), 0);
  EXPECT_EQ(out.str(), std::string("klevaria ") + GameVersion() + "\n");
  EXPECT_NE(std::string(GameVersion()), "0");

  out.str("");
  EXPECT_EQ(HandleCommandLine({"-x", "--help"}, out), 0);
  EXPECT_NE(out.str().find("Usage: klevaria [--help | --version | --replay FILE [--shot FRAME PNG]]"),
            std::string::npos);
  EXPECT_NE(out.str().find("Config.cfg"), std::string::npos);

  out.str("");
  EXPECT_EQ(HandleCommandLine({}, out), std::nullopt);
  EXPECT_EQ(HandleCommandLine({"-psn_0_1", "file.txt", "--versionx"}, out), std::nullopt);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
