// A headless single-player game against the real world-score server on loopback, through the
// game's own curl client: the score reaches the server, the local table, Config.cfg and the
// world table page; with no server the player is told and may retry once it runs.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "codecs/cp1251.h"
#include "platform/http/http_client.h"
#include "scores/score_game.h"
#include "server/score_store.h"
#include "server/world_server.h"
#include "tests/support/free_port.h"
#include "ui/world_score.h"

namespace {

using kvtest::Row;

class WorldTable : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "klevaria-scores-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    port_ = kvtest::FreeLoopbackPort();
    ASSERT_GT(port_, 0);
    base_ = "http://127.0.0.1:" + std::to_string(port_);
  }

  void TearDown() override {
    // The game's client keeps its connection open, and that would hold the server's stop.
    game_.reset();
    if (server_) server_->Stop();
    if (runner_.joinable()) runner_.join();
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  void StartServer() {
    world::WorldServerOptions options;
    options.db_path = dir_ + "/world.db";
    server_ = std::make_unique<world::WorldServer>(std::move(options));
    ASSERT_TRUE(server_->Bind("127.0.0.1", port_));
    runner_ = std::thread([this] { server_->Run(); });
  }

  // A game with no client of its own given: it talks to the server through the one it makes.
  kvtest::Game& NewGame() {
    game_ = std::make_unique<kvtest::Game>(1, true, [this](FormOptions& o) {
      o.http = nullptr;
      o.world_server = base_;
    });
    return *game_;
  }

  std::vector<world::StoredScore> Stored() {
    return world::ScoreStore(dir_ + "/world.db").Best(0, 10);
  }

  struct QueuedReplay {
    std::vector<std::uint8_t> body;
    std::int64_t score = -1;
  };
  // The replays the server holds that their submission has queued.
  std::vector<QueuedReplay> Queued() {
    sqlite3* db = nullptr;
    std::vector<QueuedReplay> out;
    if (sqlite3_open_v2((dir_ + "/world.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "SELECT body, score FROM replays WHERE submitted IS NOT NULL", -1,
                         &stmt, nullptr);
      while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 0));
        out.push_back({{p, p + sqlite3_column_bytes(stmt, 0)}, sqlite3_column_int64(stmt, 1)});
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
  }

  std::string dir_;
  int port_ = 0;
  std::string base_;
  std::unique_ptr<world::WorldServer> server_;
  std::thread runner_;
  std::unique_ptr<kvtest::Game> game_;
};

const std::string kName = cp1251::FromUtf8("Рыбак");

TEST_F(WorldTable, QualifyingGameReachesServerTableFileAndPage) {
  StartServer();
  kvtest::Game& g = NewGame();
  TForm1& f = *g.form;
  f.AddText = cp1251::FromUtf8("Пруд");
  kvtest::PlayToTheEnd(g, 4321);
  ASSERT_EQ(f.Screen, "EnterName");
  g.host.Type("Рыбак");
  g.host.Click(kvtest::kCheckBoxX, kvtest::kCheckBoxY);
  g.host.Press(vk::kReturn);

  EXPECT_TRUE(g.host.Messages().empty());
  EXPECT_EQ(f.Screen, "HiScores");
  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, kName);
  EXPECT_EQ(stored[0].score, 4321u);
  EXPECT_EQ(stored[0].add, cp1251::FromUtf8("Пруд"));
  EXPECT_EQ(kvtest::RowInMemory(f, 1), (Row{kName, 4321}));
  EXPECT_EQ(kvtest::RowInFile(kvtest::FileBytes(g.folder.Config()), 1), (Row{kName, 4321}));

  const std::string page = platform::CreateCurlHttpClient()->Get(WorldTableUrl(base_));
  EXPECT_NE(page.find("Рыбак"), std::string::npos);
  EXPECT_NE(page.find("4321"), std::string::npos);

  // The game's replay went first, under the same token, and waits for verification.
  const auto queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  ASSERT_FALSE(f.LastGame.replay.empty());
  EXPECT_EQ(queued[0].body, f.LastGame.replay);
  EXPECT_EQ(queued[0].score, 4321);
}

TEST_F(WorldTable, NoServerTellsThePlayerAndARetryAfterItStartsSucceeds) {
  kvtest::Game& g = NewGame();
  TForm1& f = *g.form;
  kvtest::PlayToTheEnd(g, 4321);
  g.host.Type("Рыбак");
  g.host.Click(kvtest::kCheckBoxX, kvtest::kCheckBoxY);
  const auto file_before = kvtest::FileBytes(g.folder.Config());
  g.host.Press(vk::kReturn);

  EXPECT_EQ(g.host.Messages(), std::vector<std::string>{"Can't connect to server!"});
  EXPECT_EQ(f.Screen, "EnterName");
  EXPECT_EQ(kvtest::RowInMemory(f, 1).score, 1000u);
  EXPECT_EQ(kvtest::FileBytes(g.folder.Config()), file_before);

  StartServer();
  g.host.Press(vk::kReturn);
  EXPECT_EQ(g.host.Messages().size(), 1u);
  EXPECT_EQ(f.Screen, "HiScores");
  ASSERT_EQ(Stored().size(), 1u);
  EXPECT_EQ(kvtest::RowInMemory(f, 1), (Row{kName, 4321}));
  EXPECT_EQ(kvtest::RowInMemory(f, 2).score, 1000u);
}

}  // namespace
