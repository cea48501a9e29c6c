#include "server/world_server.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http/http_client.h"
#include "server/score_store.h"
#include "ui/world_score.h"

namespace {

class WorldServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/klevaria-world-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void Start(world::WorldServerOptions options = {}) {
    options.db_path = DbPath();
    options.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    };
    server_ = std::make_unique<world::WorldServer>(std::move(options));
    port_ = server_->BindToAnyPort("127.0.0.1");
    ASSERT_GT(port_, 0);
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    runner_ = std::thread([this] { server_->Run(); });
    raw_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }

  void TearDown() override {
    Stop();
    std::filesystem::remove_all(dir_);
  }

  void Stop() {
    // Clients first: an open keep-alive connection would hold the server's stop.
    http_.reset();
    raw_.reset();
    if (server_) server_->Stop();
    if (runner_.joinable()) runner_.join();
    server_.reset();
  }

  std::string DbPath() const { return dir_ + "/world.db"; }

  std::int64_t StoredRows() { return world::ScoreStore(DbPath()).Count(); }

  std::string Token() { return ParseVersionToken(http_->Get(VersionCheckUrl(base_))).token; }

  // The path and query the game would ask for, for the raw client that shows status codes.
  static std::string SubmitPath(std::string_view text) {
    return "/cgi/version.pl?hs&prg=Klevaria&inf=" + BitsToSymbols(BytesToBits(text));
  }

  std::string dir_;
  int port_ = 0;
  std::string base_;
  std::unique_ptr<world::WorldServer> server_;
  std::thread runner_;
  std::unique_ptr<platform::HttpClient> http_ = platform::CreateCurlHttpClient();
  std::unique_ptr<httplib::Client> raw_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(WorldServerTest, SubmittedScoresAppearOnThePageBestFirst) {
  Start();
  ASSERT_TRUE(SendWorldScore(*http_, base_, "\xC2\xE0\xF1\xFF", 4321, "\xCC\xF1\xEA"));
  ASSERT_TRUE(SendWorldScore(*http_, base_, "Bob", 9000, ""));
  EXPECT_EQ(StoredRows(), 2);

  const std::string page = http_->Get(WorldTableUrl(base_));
  const size_t bob = page.find("<td>Bob</td>");
  const size_t vasya = page.find("<td>Вася</td>");
  ASSERT_NE(bob, std::string::npos) << page;
  ASSERT_NE(vasya, std::string::npos) << page;
  EXPECT_LT(bob, vasya);
  EXPECT_NE(page.find("4321"), std::string::npos);
  EXPECT_NE(page.find("<td>Мск</td>"), std::string::npos);

  Stop();                      // the log line is written after the answer is sent
  EXPECT_EQ(log_.size(), 5u);  // two version checks, two submissions, one page
  for (const auto& line : log_) EXPECT_NE(line.find(" 200 "), std::string::npos) << line;
}

TEST_F(WorldServerTest, StoresInWalModeFile) {
  Start();
  ASSERT_TRUE(SendWorldScore(*http_, base_, "Ann", 1, ""));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(WorldServerTest, SecondServerCannotTakeTheSamePort) {
  Start();
  world::WorldServerOptions options;
  options.db_path = dir_ + "/other.db";
  world::WorldServer other(std::move(options));
  EXPECT_FALSE(other.Bind("127.0.0.1", port_));
}

TEST_F(WorldServerTest, TokenCountsOnceAndOnlyIfIssued) {
  Start();
  const std::string token = Token();
  ASSERT_EQ(token.size(), 32u);
  EXPECT_NE(Token(), token);  // every check gets its own

  const std::string path = SubmitPath(BuildSubmissionText("Ann", 50, token, ""));
  auto first = raw_->Get(path.c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  auto replay = raw_->Get(path.c_str());
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status, 403);

  auto forged =
      raw_->Get(SubmitPath(BuildSubmissionText("Eve", 99999, world::RandomToken(), "")).c_str());
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);

  EXPECT_EQ(StoredRows(), 1);
  EXPECT_EQ(http_->Get(WorldTableUrl(base_)).find("Eve"), std::string::npos);
}

TEST_F(WorldServerTest, ExpiredTokenRefused) {
  world::WorldServerOptions options;
  options.token_ttl = std::chrono::seconds(0);
  Start(std::move(options));
  auto res = raw_->Get(SubmitPath(BuildSubmissionText("Ann", 50, Token(), "")).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(StoredRows(), 0);
}

TEST_F(WorldServerTest, MalformedRequestsGetShortErrors) {
  Start();
  const std::string token = Token();
  const std::string queries[] = {
      "hs&prg=Klevaria",               // no inf
      "hs&prg=Klevaria&inf=qwerty",    // outside the alphabet
      "hs&prg=Klevaria&inf=QQQQQQQQ",  // decodes to five zero bytes
      "hs&prg=Other&inf=QQQQQQQQ",
      "version&hs&prg=Klevaria",
      "prg=Klevaria",
      "prg=Klevaria&show&type=abc",
      "hs&prg=Klevaria&inf=" + BitsToSymbols(BytesToBits(BuildSubmissionText(
                                   "Ann", 5, token, std::string(11, 'x')))),  // note too long
  };
  for (const auto& query : queries) {
    auto res = raw_->Get(("/cgi/version.pl?" + query).c_str());
    ASSERT_TRUE(res) << query;
    EXPECT_EQ(res->status, 400) << query;
    EXPECT_FALSE(res->body.empty());
    EXPECT_LT(res->body.size(), 40u) << res->body;
  }
  EXPECT_EQ(StoredRows(), 0);
  // A refused submission does not use up the token.
  auto ok = raw_->Get(SubmitPath(BuildSubmissionText("Ann", 5, token, "")).c_str());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(WorldServerTest, HtmlInNamesIsEscaped) {
  Start();
  ASSERT_TRUE(SendWorldScore(*http_, base_, "<b>&\"'</b>", 777, "<i>"));
  const std::string page = http_->Get(WorldTableUrl(base_));
  EXPECT_NE(page.find("&lt;b&gt;&amp;&quot;&#39;&lt;/b&gt;"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
}

TEST_F(WorldServerTest, SubmissionsPerAddressAreCapped) {
  world::WorldServerOptions options;
  options.submissions_per_hour = 2;
  Start(std::move(options));
  ASSERT_TRUE(SendWorldScore(*http_, base_, "A", 1, ""));
  ASSERT_TRUE(SendWorldScore(*http_, base_, "B", 2, ""));
  auto res = raw_->Get(SubmitPath(BuildSubmissionText("C", 3, Token(), "")).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 429);
  EXPECT_EQ(StoredRows(), 2);
}

}  // namespace
