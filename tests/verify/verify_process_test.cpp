// klevaria-verify as an operator runs it, beside a real world server on each store: a real game's
// score becomes verified, forgeries never do, and verifiers sharing one database verify each
// replay once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <ctime>

#include "codecs/replay.h"

#include "codecs/cp1251.h"
#include "platform/http/http_client.h"
#include "platform/keys.h"
#include "server/world_server.h"
#include "server/world_store.h"
#include "tests/server/server_process.h"
#include "tests/server/store_target.h"
#include "tests/support/bot_game.h"
#include "tests/support/game_fixture.h"
#include "ui/world_score.h"

namespace {

// Seconds since the epoch, for the expiry times below; for example, Now() + 3600 is an hour from
// now.
std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Parameterized by store kind. Each test gets a fresh temporary directory and a store target
// created in it.
class VerifyProcesses : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "klevaria-verify-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer; a null
    // result ends the test.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    target_ = std::make_unique<kvtest::StoreTarget>(GetParam(), dir_);
  }
  void TearDown() override {
    // The server is stopped before the join, because Run must return for the join to finish. It is
    // reset only after the join, so the thread never uses a freed server.
    if (server_) server_->Stop();
    if (runner_.joinable()) runner_.join();
    server_.reset();
    target_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string StartServer() {
    world::WorldServerOptions options;
    options.db_path = target_->Db();
    options.key_file = dir_ + "/world.key";
    server_ = std::make_unique<world::WorldServer>(std::move(options));
    // Listens on loopback only; the port it bound to forms the base URL that SendWorldScore uses.
    const int port = server_->BindToAnyPort("127.0.0.1");
    // Run blocks, so it gets its own thread while the test sends requests.
    runner_ = std::thread([this] { server_->Run(); });
    return "http://127.0.0.1:" + std::to_string(port);
  }

  // Runs `count` verifiers at once until the queue is empty; every line they printed.
  std::vector<std::string> Verify(int count) {
    std::vector<pid_t> pids;
    // All verifiers are started before any is waited on, so they run at the same time against one
    // database.
    for (int i = 0; i < count; ++i) {
      const std::string base = dir_ + "/verifier" + std::to_string(i);
      pids.push_back(kvtest::Spawn(KV_VERIFY_BINARY,
                                   {"--db", target_->Db(), "--game-dir", KV_GAME_DIR, "--once", "1"},
                                   base + ".out", base + ".err"));
    }
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
      const std::string base = dir_ + "/verifier" + std::to_string(i);
      // Each verifier must exit with 0 within nine minutes; on failure its stderr is shown.
      EXPECT_EQ(kvtest::WaitAtMost(pids[static_cast<std::size_t>(i)], std::chrono::minutes(9)), 0)
          << kvtest::ReadFile(base + ".err");
      std::istringstream out(kvtest::ReadFile(base + ".out"));
      for (std::string line; std::getline(out, line);) lines.push_back(line);
    }
    return lines;
  }

  // How many replays `where` holds for.
  std::int64_t Rows(const std::string& where) {
    // The condition is pasted into the SQL as given.
    return target_->Number("SELECT COUNT(*) FROM replays WHERE " + where);
  }
  // A condition on the name the submission gave (an ASCII one here).
  std::string NameIs(const std::string& name) const {
    // Names are compared as hex of their bytes, high nibble first; for example, "Ann" gives
    // 416e6e.
    std::string hex;
    for (const char c : name) {
      static constexpr char kHex[] = "0123456789abcdef";
      hex += kHex[static_cast<unsigned char>(c) >> 4];
      hex += kHex[c & 15];
    }
    // The other store's hex() is wrapped in lower() so that it matches the lower-case digits built
    // here.
    return target_->Postgres() ? "encode(name, 'hex') = '" + hex + "'"
                               : "lower(hex(name)) = '" + hex + "'";
  }

  std::string dir_;
  std::unique_ptr<kvtest::StoreTarget> target_;
  std::unique_ptr<world::WorldServer> server_;
  std::thread runner_;
};

TEST_P(VerifyProcesses, ARealGamesScoreIsVerifiedAndForgeriesNever) {
  const std::string base = StartServer();
  kvtest::Game played(5);
  ASSERT_TRUE(kvtest::PlayWholeGame(played, 11));
  const TForm1::FinishedGame& game = played.form->LastGame;
  ASSERT_GT(game.score, 0);
  kvtest::Game idle(6);
  // The idle game must score differently, so that its replay behind this game's score is a
  // mismatch.
  ASSERT_TRUE(kvtest::PlayWholeGame(idle, 0));
  const TForm1::FinishedGame& other = idle.form->LastGame;
  ASSERT_NE(other.score, game.score);

  const auto http = platform::CreateCurlHttpClient();
  const auto score = static_cast<std::uint32_t>(game.score);
  // The game's own submission, and three forgeries: its replay copied under another name, a
  // name and a score without a replay, and another game's replay behind this game's score.
  ASSERT_TRUE(SendWorldScore(*http, base, "Ann", score, "", {http.get(), game.replay}));
  ASSERT_TRUE(SendWorldScore(*http, base, "Eve", score, "", {http.get(), game.replay}));
  // Mal sends no replay, so no replays row is made for it, as the zero count below confirms.
  ASSERT_TRUE(SendWorldScore(*http, base, "Mal", score + 1, ""));
  ASSERT_TRUE(SendWorldScore(*http, base, "Bob", score, "", {http.get(), other.replay}));
  // Four submissions but three pending rows: one each for Ann, Eve and Bob, the three that
  // uploaded a replay.
  ASSERT_EQ(Rows("submitted IS NOT NULL AND state = 0"), 3);

  const auto lines = Verify(1);
  // One printed line for each pending replay.
  EXPECT_EQ(lines.size(), 3u);
  // Ann's row reaches state 1. Eve's copy and Bob's mismatched replay reach state 2, each with its
  // reason.
  EXPECT_EQ(Rows(NameIs("Ann") + " AND state = 1"), 1);
  EXPECT_EQ(Rows(NameIs("Eve") + " AND state = 2 AND reason = 'copy'"), 1);
  EXPECT_EQ(Rows(NameIs("Mal")), 0);
  EXPECT_EQ(Rows(NameIs("Bob") + " AND state = 2 AND reason = 'score differs'"), 1);
  // The table: the game's row marked verified, the score without a replay never, the rejected
  // rows not at all.
  const auto rows = world::OpenWorldStore(target_->Db())->Best(0, 10);
  // Only two rows are listed: Mal first, with the higher score and unverified, then Ann, verified.
  // Eve and Bob are absent.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Mal");
  EXPECT_FALSE(rows[0].verified);
  EXPECT_EQ(rows[1].name, "Ann");
  EXPECT_TRUE(rows[1].verified);
}

// The store kind names each instance of the test.
INSTANTIATE_TEST_SUITE_P(Stores, VerifyProcesses, ::testing::ValuesIn(kvtest::StoreKinds()),
                         [](const auto& info) { return info.param; });

// Games of a few seconds: begun, left with Escape and "Y".
std::vector<std::vector<std::uint8_t>> ShortGames(int count) {
  std::vector<std::vector<std::uint8_t>> replays;
  // One game object plays all the short games in turn; the menu is rebuilt at the start of each.
  kvtest::Game g(9);
  for (int i = 0; i < count; ++i) {
    g.form->BuildMainMenu();
    while (g.form->MenuSel != 1) g.host.Press(vk::kDown);
    g.host.Press(vk::kReturn);
    // Play lengths run from 120 to 179 frames and then repeat, so neighbouring replays differ.
    g.Frames(120 + i % 60);
    g.host.Press(vk::kEscape);
    g.Frames(2);
    g.host.Press('Y');
    for (int f = 0; f < 2000 && g.form->LastGame.time_ms == 0; ++f) g.Frames(1);
    // The loop stops at the first empty replay; the caller's size check then fails.
    if (g.form->LastGame.replay.empty()) break;
    replays.push_back(g.form->LastGame.replay);
    g.host.Press(vk::kEscape);
  }
  return replays;
}

class SharedQueue : public VerifyProcesses {};

TEST_P(SharedQueue, TwoVerifiersVerifyEachOf200ReplaysOnce) {
  // The replays go straight into the store, with no world server involved.
  const auto replays = ShortGames(200);
  ASSERT_EQ(replays.size(), 200u);
  auto store = world::OpenWorldStore(target_->Db());
  for (std::size_t i = 0; i < replays.size(); ++i) {
    const std::string token = "t" + std::to_string(i);
    const auto& r = replays[i];
    // Each replay is stored under the token t0 to t199 with an hour to expire and the seed from
    // its own header.
    ASSERT_EQ(store->AddReplay(token, Now() + 3600, replay::Read(r)->header().seed,
                               {reinterpret_cast<const char*>(r.data()), r.size()}, 1000),
              world::WorldStore::Upload::Stored);
    world::Submission s;
    s.name = "P" + std::to_string(i);
    s.key = "X";
    // The submission spends the replay's token, which puts the replay in the verification queue.
    ASSERT_EQ(store->AddWithToken(s, "192.0.2.0/24", token, Now() + 3600, 1001),
              world::WorldStore::Spend::Stored);
  }
  const auto lines = Verify(2);
  EXPECT_EQ(lines.size(), 200u);
  std::map<std::string, int> per_seed;
  // The text before the first colon of each line is used as the seed. Each of the 200 seeds
  // appearing exactly once shows that no replay was verified twice.
  for (const std::string& line : lines) ++per_seed[line.substr(0, line.find(':'))];
  EXPECT_EQ(per_seed.size(), 200u);
  for (const auto& [seed, times] : per_seed) EXPECT_EQ(times, 1) << seed;
  EXPECT_EQ(Rows("state = 1"), 200);
}

// Keeps only the postgresql kind; the list is empty when StoreKinds lacks it.
std::vector<std::string> PostgresOnly() {
  std::vector<std::string> kinds;
  for (const std::string& k : kvtest::StoreKinds())
    if (k == "postgresql") kinds.push_back(k);
  return kinds;
}
INSTANTIATE_TEST_SUITE_P(Stores, SharedQueue, ::testing::ValuesIn(PostgresOnly()),
                         [](const auto& info) { return info.param; });
// Keeps an empty list of kinds from failing the run.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SharedQueue);

}  // namespace
