// klevaria-world as an operator runs it: separate processes sharing a database and a key file,
// the command line, and the online backup.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "codecs/world_score.h"
#include "server/score_store.h"
#include "server/world_store.h"
#include "server_process.h"
#include "store_target.h"
#include "tests/support/free_port.h"

namespace {

using kvtest::ReadFile;
using kvtest::Wait;

// Starts klevaria-world with `args`, its standard output and error going to files.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  // KV_WORLD_BINARY names the server executable; kvtest::Spawn returns the child's pid.
  return kvtest::Spawn(KV_WORLD_BINARY, args, out, err);
}

class WorldProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "klevaria-process-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Servers still running when a test ends are killed outright and reaped, so no process
    // outlives the temporary directory.
    for (const pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      Wait(pid);
    }
    std::filesystem::remove_all(dir_);
  }

  // A command that ends by itself: its exit code and what it printed on standard output.
  int Run(const std::vector<std::string>& args, std::string* out = nullptr) {
    // Every Run writes to the same two files, so a caller must read them before the next Run.
    const int code = Wait(Spawn(args, dir_ + "/run.out", dir_ + "/run.err"));
    if (out) *out = ReadFile(dir_ + "/run.out");
    return code;
  }

  struct Server {
    pid_t pid = -1;
    int port = 0;
    std::string log;  // file holding its standard error
  };

  // A server on a free loopback port, once it says it serves.
  Server StartServer(const std::string& db, const std::string& name) {
    Server s;
    s.port = kvtest::FreeLoopbackPort();
    s.log = dir_ + "/" + name + ".log";
    // All servers of a test share one key file in the test directory, which is what lets a token
    // from one be accepted by another.
    s.pid = Spawn({"--db", db, "--key-file", dir_ + "/world.key", "--port", std::to_string(s.port)},
                  dir_ + "/" + name + ".out", s.log);
    running_.push_back(s.pid);
    // Readiness is taken from the log line that announces the address. Up to 30 seconds are
    // allowed, and the log is printed if the line never comes.
    EXPECT_TRUE(kvtest::WaitForText(s.log, "serving http://", std::chrono::seconds(30)))
        << ReadFile(s.log);
    return s;
  }

  int StopServer(const Server& s) {
    ::kill(s.pid, SIGTERM);
    // The pid leaves running_ before the wait, so TearDown will not signal it a second time.
    running_.erase(std::find(running_.begin(), running_.end(), s.pid));
    // Returns the exit status from Wait; the tests expect 0 after SIGTERM.
    return Wait(s.pid);
  }

  static std::string Token(const Server& s) {
    httplib::Client c("127.0.0.1", s.port);
    auto res = c.Get("/cgi/version.pl?version&prg=Klevaria");
    // An empty string stands for a request that got no answer.
    return res ? ParseVersionToken(res->body).token : "";
  }

  static int Submit(const Server& s, const std::string& name, const std::string& token) {
    httplib::Client c("127.0.0.1", s.port);
    const std::string symbols =
        BitsToSymbols(BytesToBits(BuildSubmissionText(name, 10, token, "")));
    auto res = c.Get(("/cgi/version.pl?hs&prg=Klevaria&inf=" + symbols).c_str());
    return res ? res->status : -1;
  }

  std::string dir_;
  std::vector<pid_t> running_;
};

class WorldProcesses : public WorldProcess, public ::testing::WithParamInterface<std::string> {};

TEST_P(WorldProcesses, ShareTokensAndRefuseEachOthersReplays) {
  // GetParam names the store kind, and StoreTarget supplies the database both servers open.
  kvtest::StoreTarget target(GetParam(), dir_);
  const Server a = StartServer(target.Db(), "a");
  const Server b = StartServer(target.Db(), "b");

  const std::string from_a = Token(a);
  // A token issued by one server is accepted by the other, and once spent there its own issuer
  // refuses it with 403.
  EXPECT_EQ(Submit(b, "Ann", from_a), 200);
  EXPECT_EQ(Submit(a, "Ann", from_a), 403);
  const std::string from_b = Token(b);
  EXPECT_EQ(Submit(a, "Bob", from_b), 200);
  EXPECT_EQ(Submit(b, "Bob", from_b), 403);
  // Both accepted submissions land in the one shared store.
  EXPECT_EQ(world::OpenWorldStore(target.Db())->Count(), 2);

  EXPECT_EQ(StopServer(a), 0);
  EXPECT_EQ(StopServer(b), 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/world.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The secret and the tokens stay out of the logs.
  std::string key = ReadFile(dir_ + "/world.key");
  key.pop_back();
  // Neither the key file's content nor either token may appear in a server's standard error.
  for (const std::string& log : {a.log, b.log}) {
    const std::string text = ReadFile(log);
    EXPECT_EQ(text.find(key), std::string::npos);
    EXPECT_EQ(text.find(from_a), std::string::npos);
    EXPECT_EQ(text.find(from_b), std::string::npos);
  }
}

// Runs the suite once per store kind, with the kind string as the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Stores, WorldProcesses, ::testing::ValuesIn(kvtest::StoreKinds()),
                         [](const auto& info) { return info.param; });

TEST_F(WorldProcess, VersionAndBadOptions) {
  std::string out;
  EXPECT_EQ(Run({"--version"}, &out), 0);
  // rfind at position 0 checks that the output starts with the program name and a space. The next
  // check requires exactly one line.
  EXPECT_EQ(out.rfind("klevaria-world ", 0), 0u) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  EXPECT_EQ(Run({"--help"}, &out), 0);
  EXPECT_NE(out.find("--backup FILE"), std::string::npos);
  // Exit code 2 is expected for port 0 and for a backup from a postgresql URL. Code 1 is expected
  // when a trusted proxy is given as a host name.
  EXPECT_EQ(Run({"--port", "0"}), 2);
  EXPECT_EQ(Run({"--trusted-proxy", "proxy.example", "--db", dir_ + "/w.db"}), 1);
  EXPECT_EQ(Run({"--db", "postgresql://nobody@/none", "--backup", dir_ + "/copy.db"}), 2);
}

TEST_F(WorldProcess, BackupOfARunningServerIsWholeAndUsable) {
  const std::string db = dir_ + "/world.db";
  const Server server = StartServer(db, "server");
  // Each submission takes a fresh token, so four rows exist before the backup starts.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Submit(server, "P" + std::to_string(i), Token(server)), 200);
  const std::string spent = Token(server);
  ASSERT_EQ(Submit(server, "Last", spent), 200);

  // Submissions go on while the copy is made.
  std::atomic<bool> done{false};
  // The writer spends fresh tokens against the live server for the whole backup, so the copy is
  // taken while writes are going on.
  std::thread writer([&] {
    while (!done) Submit(server, "Busy", Token(server));
  });
  const std::string copy = dir_ + "/copy.db";
  const int code = Run({"--db", db, "--backup", copy});
  done = true;
  writer.join();
  ASSERT_EQ(code, 0) << ReadFile(dir_ + "/run.err");

  world::ScoreStore restored(copy);
  // The four earlier rows must be in the copy; rows the writer added may or may not be.
  EXPECT_GE(restored.Count(), 4);
  // Replaying the spent token against the restored copy is refused. The copy therefore keeps the
  // record of spent tokens as well as the rows.
  EXPECT_EQ(restored.AddWithToken({}, "", spent, 4102444800, 0),
            world::WorldStore::Spend::Replayed);
  EXPECT_EQ(StopServer(server), 0);

  // A backup from a database that does not exist fails with code 1 and creates neither file.
  EXPECT_EQ(Run({"--db", dir_ + "/missing.db", "--backup", dir_ + "/none.db"}), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing.db"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/none.db"));
}

TEST_F(WorldProcess, BackupNeverReplacesTheLiveDatabaseNorWritesThroughALink) {
  const std::string db = dir_ + "/world.db";
  const Server server = StartServer(db, "server");
  ASSERT_EQ(Submit(server, "Ann", Token(server)), 200);
  struct stat live {};
  ASSERT_EQ(::stat(db.c_str(), &live), 0);
  std::filesystem::create_symlink(db, dir_ + "/alias.db");
  // Each target is the database itself, one of its SQLite companion files, or a symbolic link to
  // it. Every one must be refused with a message naming the live database.
  for (const std::string target : {db, db + "-wal", db + "-shm", dir_ + "/alias.db"}) {
    EXPECT_EQ(Run({"--db", db, "--backup", target}), 1) << target;
    EXPECT_NE(ReadFile(dir_ + "/run.err").find("live database"), std::string::npos)
        << ReadFile(dir_ + "/run.err");
  }
  struct stat after {};
  ASSERT_EQ(::stat(db.c_str(), &after), 0);
  // The same inode and row count show that the live file was left in place.
  EXPECT_EQ(after.st_ino, live.st_ino);
  EXPECT_EQ(world::OpenWorldStore(db)->Count(), 1);
  // The server still accepts submissions after the refused backups.
  EXPECT_EQ(Submit(server, "Bob", Token(server)), 200);

  // A link standing where the copy goes is replaced, never written through.
  { std::ofstream(dir_ + "/elsewhere.txt") << "untouched"; }
  // copy.db starts as a link to an unrelated file. The backup must replace the link with a real
  // database holding both rows.
  std::filesystem::create_symlink(dir_ + "/elsewhere.txt", dir_ + "/copy.db");
  EXPECT_EQ(Run({"--db", db, "--backup", dir_ + "/copy.db"}), 0) << ReadFile(dir_ + "/run.err");
  EXPECT_EQ(ReadFile(dir_ + "/elsewhere.txt"), "untouched");
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ + "/copy.db"));
  EXPECT_EQ(world::ScoreStore(dir_ + "/copy.db").Count(), 2);
  EXPECT_EQ(StopServer(server), 0);
}

TEST_F(WorldProcess, TheOperatorRemovesRowsByNameOrNetwork) {
  const std::string db = dir_ + "/world.db";
  const Server server = StartServer(db, "server");
  ASSERT_EQ(Submit(server, "\xC2\xE0\xF1\xFF", Token(server)), 200);  // "Вася"
  ASSERT_EQ(Submit(server, "Ann", Token(server)), 200);
  std::string out;
  EXPECT_EQ(Run({"--db", db, "--remove-name", "Вася"}, &out), 0);
  EXPECT_EQ(out, "1 rows removed (name Вася)\n");
  // The server's clients came from 127.0.0.1: any address of its /24 names the network.
  EXPECT_EQ(Run({"--db", db, "--remove-network", "127.0.0.9"}, &out), 0);
  EXPECT_EQ(out, "1 rows removed (network 127.0.0.0/24)\n");
  EXPECT_EQ(world::OpenWorldStore(db)->Count(), 0);
  // Each bad command line must be refused with code 2: a prefix other than /24, a value that is
  // not an address, a name in CJK characters, and both removals at once.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--remove-network", "127.0.0.0/16"},
           {"--remove-network", "nowhere"},
           {"--remove-name", "日本"},
           {"--remove-name", "Ann", "--remove-network", "127.0.0.1"}}) {
    std::vector<std::string> args = {"--db", db};
    args.insert(args.end(), bad.begin(), bad.end());
    // bad[1] names the failing case in the message.
    EXPECT_EQ(Run(args), 2) << bad[1];
  }
  EXPECT_EQ(StopServer(server), 0);
}

}  // namespace
