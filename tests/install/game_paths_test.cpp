// Where the game looks for its data and keeps Config.cfg: beside the program when Data/ is
// there, in the player's configuration folder when the program is installed; and the
// command-line options, the coordinator among them.
#include "ui/game_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

  EXPECT_NE(out.str().find("--coordinator URL"), std::string::npos);
  EXPECT_NE(out.str().find(BuiltInCoordinator()), std::string::npos);

  out.str("");
  EXPECT_EQ(HandleCommandLine({}, out), std::nullopt);
  EXPECT_EQ(HandleCommandLine({"-psn_0_1", "file.txt", "--versionx"}, out), std::nullopt);
  // The coordinator's address is that option's, whatever it looks like.
  EXPECT_EQ(HandleCommandLine({"--coordinator", "--version"}, out), std::nullopt);
  EXPECT_EQ(out.str(), "");
}

TEST(CommandLine, TheCoordinatorGivenOnTheCommandLineWinsOverTheEnvironmentOverTheBuiltInOne) {
  struct Case {
    std::vector<std::string> args;
    const char* environment;
    std::string url;  // empty: refused
    std::string reason;
  };
  const std::string built_in = BuiltInCoordinator();
  const Case cases[] = {
      {{}, nullptr, built_in, ""},
      {{}, "", built_in, ""},
      {{"-x"}, "http://friends.example:9000/", "http://friends.example:9000", ""},
      {{"--coordinator", "http://club.example"}, "http://friends.example:9000",
       "http://club.example", ""},
      {{"--coordinator=http://10.0.0.5:8090//"}, nullptr, "http://10.0.0.5:8090", ""},
      {{"--coordinator", "http://a.example", "--coordinator=http://b.example"}, nullptr,
       "http://b.example", ""},
      // A good option does not care what the environment holds; a bad one is not excused by it.
      {{"--coordinator", "http://club.example"}, "club", "http://club.example", ""},
      {{"--coordinator", "club.example:8090"}, "http://friends.example", "",
       "'club.example:8090' (--coordinator) is not a URL"},
      {{}, "https://friends.example", "", "(KV_COORDINATOR) is not a URL"},
      {{}, "http://friends.example:0", "", "(KV_COORDINATOR) is not a URL"},
      {{}, "http://friends.example/games", "", "(KV_COORDINATOR) is not a URL"},
      {{"--coordinator="}, nullptr, "", "'' (--coordinator) is not a URL"},
      {{"--coordinator"}, "http://friends.example", "", "--coordinator needs an address"},
  };
  for (const Case& c : cases) {
    const CoordinatorChoice choice = ChooseCoordinator(c.args, c.environment);
    const std::string what = ::testing::PrintToString(c.args) + " KV_COORDINATOR=" +
                             (c.environment ? c.environment : "(unset)");
    EXPECT_EQ(choice.url, c.url) << what;
    if (c.reason.empty()) {
      EXPECT_EQ(choice.error, "") << what;
    } else {
      EXPECT_NE(choice.error.find(c.reason), std::string::npos) << what << ": " << choice.error;
    }
  }
}

// The program itself, with a video driver that does not exist: a run that gets as far as its
// window ends with status 1 and SDL's complaint, so status 2 and the coordinator's reason show
// that the address was refused before any window.
TEST(CommandLine, AnAddressThatIsNotAUrlEndsTheProgramWithStatus2BeforeItsWindow) {
  struct Run {
    int status;
    std::string err;
  };
  const auto run = [](const std::vector<std::string>& args, const char* environment) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const std::string program = std::string(KV_GAME_DIR) + "/klevaria";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], 2);
      ::close(pipe_fds[0]);
      ::setenv("SDL_VIDEODRIVER", "klevaria-test-none", 1);
      if (environment) {
        ::setenv("KV_COORDINATOR", environment, 1);
      } else {
        ::unsetenv("KV_COORDINATOR");
      }
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    Run result{};
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      result.err.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  };

  Run r = run({}, "friends.example:8090");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err,
            "klevaria: the coordinator address 'friends.example:8090' (KV_COORDINATOR) is not a "
            "URL of the form http://HOST[:PORT]\n");

  r = run({"--coordinator", "club"}, "http://friends.example:8090");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("'club' (--coordinator)"), std::string::npos) << r.err;

  r = run({"--coordinator"}, nullptr);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("--coordinator needs an address"), std::string::npos) << r.err;

  // The option's good address wins over the environment's bad one: on to the window.
  r = run({"--coordinator", "http://club.example:8090"}, "friends.example:8090");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.find("coordinator"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("klevaria-test-none"), std::string::npos) << r.err;
}

}  // namespace
