// The world-score server on loopback, through the game's own requests, on each store.
#include "server/world_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "codecs/replay.h"
#include "platform/http/http_client.h"
#include "server/world_store.h"
#include "store_target.h"
#include "ui/world_score.h"

namespace {

// Gives each test a temporary directory and a store of the kind passed to the constructor. Start
// runs a WorldServer on a loopback port in its own thread and connects two clients to it. One is
// the game's own HttpClient; the other is a raw httplib client whose answers expose status codes.
// The server's log lines are collected for the tests to inspect after Stop.
class WorldServerFixture : public ::testing::Test {
 protected:
  // The store kind arrives through the constructor, so a subclass can take it from GetParam or fix
  // it as sqlite.
  explicit WorldServerFixture(std::string kind) : kind_(std::move(kind)) {}

  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "klevaria-world-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    target_ = std::make_unique<kvtest::StoreTarget>(kind_, dir_);
  }

  void Start(world::WorldServerOptions options = {}) {
    // Whatever options a test passes, the fixture sets the database, key file and log sink. A
    // second Start therefore reopens the same store and key.
    options.db_path = Db();
    options.key_file = dir_ + "/world.key";
    // The server may log from its own threads, so lines are appended under log_mutex_.
    options.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    };
    server_ = std::make_unique<world::WorldServer>(std::move(options));
    // Binding before the runner thread starts means the port is known before any client is
    // created.
    port_ = server_->BindToAnyPort("127.0.0.1");
    ASSERT_GT(port_, 0);
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    runner_ = std::thread([this] { server_->Run(); });
    raw_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    http_ = platform::CreateCurlHttpClient();
  }

  void TearDown() override {
    // The server stops before the store target is released and the directory removed.
    Stop();
    target_.reset();
    std::filesystem::remove_all(dir_);
  }

  void Stop() {
    // Clients first: an open keep-alive connection would hold the server's stop.
    http_.reset();
    raw_.reset();
    if (server_) server_->Stop();
    // Run returns once Stop is called, and the join waits for that before the server object is
    // destroyed.
    if (runner_.joinable()) runner_.join();
    server_.reset();
  }

  const std::string& Db() const { return target_->Db(); }

  std::int64_t StoredRows() { return world::OpenWorldStore(Db())->Count(); }

  // Fetches the version check through the game's client and extracts the token it carries.
  std::string Token() { return ParseVersionToken(http_->Get(VersionCheckUrl(base_))).token; }

  // The path and query the game would ask for, for the raw client that shows status codes.
  static std::string SubmitPath(std::string_view text) {
    return "/cgi/version.pl?hs&prg=Klevaria&inf=" + BitsToSymbols(BytesToBits(text));
  }

  int SubmitStatus(const std::string& name, std::uint32_t score, const std::string& token,
                   const httplib::Headers& headers = {}) {
    auto res = raw_->Get(SubmitPath(BuildSubmissionText(name, score, token, "")).c_str(), headers);
    // -1 marks a request that got no answer at all.
    return res ? res->status : -1;
  }

  int UploadStatus(const std::string& token, const std::string& body) {
    auto res = raw_->Post(("/cgi/replay?prg=Klevaria&tk=" + token).c_str(), body,
                          "application/octet-stream");
    return res ? res->status : -1;
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  std::string kind_;
  std::string dir_;
  std::unique_ptr<kvtest::StoreTarget> target_;
  int port_ = 0;
  std::string base_;
  std::unique_ptr<world::WorldServer> server_;
  std::thread runner_;
  std::unique_ptr<platform::HttpClient> http_;
  std::unique_ptr<httplib::Client> raw_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

// A replay as the game would upload it, with `moves` pointer moves scattered over the window (so
// that it deflates little).
std::string ReplayBytes(std::uint64_t seed, int moves) {
  replay::Header header;
  header.game_version = "test";
  header.seed = seed;
  std::vector<replay::Entry> entries;
  std::uint32_t scatter = 12345;
  for (int i = 0; i < moves; ++i) {
    // A linear congruential step scatters the coordinates over 1024 by 768. Scattered data
    // deflates poorly, so the replay's size grows with `moves`.
    scatter = scatter * 1103515245u + 12345u;
    replay::Entry e;
    e.kind = replay::Kind::kMouseMove;
    e.x = static_cast<std::int32_t>(scatter >> 8 & 1023);
    e.y = static_cast<std::int32_t>(scatter >> 20 & 767);
    e.at = static_cast<std::uint64_t>(i) * 7;
    entries.push_back(e);
  }
  const std::vector<std::uint8_t> bytes = replay::Write(header, entries);
  return std::string(bytes.begin(), bytes.end());
}

class WorldServerTest : public WorldServerFixture,
                        public ::testing::WithParamInterface<std::string> {
 protected:
  WorldServerTest() : WorldServerFixture(GetParam()) {}
};

class SqliteWorldServer : public WorldServerFixture {
 protected:
  SqliteWorldServer() : WorldServerFixture("sqlite") {}
};

TEST_P(WorldServerTest, SubmittedScoresAppearOnThePageBestFirst) {
  Start();
  // The name and note are passed as raw byte strings; the searches below look for the text as the
  // page shows it.
  ASSERT_TRUE(SendWorldScore(*http_, base_, "\xC2\xE0\xF1\xFF", 4321, "\xCC\xF1\xEA"));
  ASSERT_TRUE(SendWorldScore(*http_, base_, "Bob", 9000, ""));
  EXPECT_EQ(StoredRows(), 2);

  const std::string page = http_->Get(WorldTableUrl(base_));
  const size_t bob = page.find("<td>Bob</td>");
  const size_t vasya = page.find("<td>Вася</td>");
  ASSERT_NE(bob, std::string::npos) << page;
  ASSERT_NE(vasya, std::string::npos) << page;
  // The higher score, 9000, must come before 4321 on the page.
  EXPECT_LT(bob, vasya);
  EXPECT_NE(page.find("4321"), std::string::npos);
  EXPECT_NE(page.find("<td>Мск</td>"), std::string::npos);

  Stop();  // the log line is written after the answer is sent
  const auto log = Log();
  EXPECT_EQ(log.size(), 5u);  // two version checks, two submissions, one page
  // Every request, version checks included, was answered with 200.
  for (const auto& line : log) EXPECT_NE(line.find(" 200 "), std::string::npos) << line;
}

TEST_P(WorldServerTest, AReplayIsUploadedOncePerTokenAndQueuedByItsSubmission) {
  Start();
  const std::string token = Token();
  const std::string small = ReplayBytes(1, 10);
  EXPECT_EQ(UploadStatus(token, small), 200);
  // A second upload under the same token is a conflict (409), even with different content.
  EXPECT_EQ(UploadStatus(token, ReplayBytes(2, 10)), 409);
  // Larger than any other request may be, up to 256 KiB.
  const std::string large = ReplayBytes(3, 6000);
  // The large replay must be over 8 KiB and under 256 KiB. One byte over 256 KiB is then refused
  // with 413, and a replay cut short by one byte with 400.
  ASSERT_GT(large.size(), 8 * 1024u);
  ASSERT_LT(large.size(), 256 * 1024u);
  EXPECT_EQ(UploadStatus(Token(), large), 200);
  EXPECT_EQ(UploadStatus(Token(), std::string(256 * 1024 + 1, 'r')), 413);
  EXPECT_EQ(UploadStatus(Token(), small.substr(0, small.size() - 1)), 400);
  EXPECT_EQ(UploadStatus("not-a-token", small), 403);
  auto no_token = raw_->Post("/cgi/replay?prg=Klevaria", small, "application/octet-stream");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 400);
  auto put = raw_->Put(("/cgi/replay?prg=Klevaria&tk=" + token).c_str(), small,
                       "application/octet-stream");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  // Only the two accepted uploads are stored; refused ones leave no row.
  EXPECT_EQ(target_->Number("SELECT COUNT(*) FROM replays"), 2);

  // Uploading spent nothing: the submission under the same token is stored, and queues the
  // replay with its name and score. A spent token takes no replay.
  EXPECT_EQ(SubmitStatus("Ann", 500, token), 200);
  EXPECT_EQ(StoredRows(), 1);
  // The submission links the replay to its row: the queued replay now has the submitted score of
  // 500 and the seed of the small replay.
  EXPECT_EQ(target_->Number("SELECT COUNT(*) FROM replays WHERE submitted IS NOT NULL AND "
                            "score = 500 AND seed = 1"),
            1);
  // Once a submission has spent the token, an upload under it gets 403, whether or not a replay
  // came first.
  EXPECT_EQ(UploadStatus(token, small), 403);
  const std::string late = Token();
  EXPECT_EQ(SubmitStatus("Bob", 600, late), 200);
  EXPECT_EQ(UploadStatus(late, small), 403);
  EXPECT_EQ(target_->Number("SELECT COUNT(*) FROM replays"), 2);
}

TEST_P(WorldServerTest, ThePageMarksVerifiedRowsAndLinksTheirReplays) {
  Start();
  const std::string ann = Token(), bob = Token();
  const std::string replay = ReplayBytes(7, 10);
  ASSERT_EQ(UploadStatus(ann, replay), 200);
  ASSERT_EQ(UploadStatus(bob, ReplayBytes(8, 10)), 200);
  ASSERT_EQ(SubmitStatus("Ann", 500, ann), 200);
  ASSERT_EQ(SubmitStatus("Bob", 900, bob), 200);
  auto store = world::OpenWorldStore(Db());
  // Marks the 500 row's replay verified directly in the store. In the checks below, rows[0] is the
  // 900 row and rows[1] the verified 500 row.
  store->SettleReplay(ann, world::ReplayState::kVerified, "", 0);
  const auto rows = store->Best(0, 10);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_TRUE(rows[1].verified);
  const std::string id = std::to_string(rows[1].id);

  const std::string page = http_->Get(WorldTableUrl(base_));
  // The link's ampersand is escaped for HTML. The unverified row must get no link at all.
  EXPECT_NE(page.find("<a href=\"replay?prg=Klevaria&amp;get=" + id + "\""), std::string::npos)
      << page;
  EXPECT_EQ(page.find("get=" + std::to_string(rows[0].id)), std::string::npos);
  // The link is beside the page; only a verified row's replay is given out.
  auto download = raw_->Get(("/cgi/replay?prg=Klevaria&get=" + id).c_str());
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->body, replay);
  // The unverified row's id, an id with a trailing non-digit and an empty id must all be refused.
  for (const std::string& bad : {std::to_string(rows[0].id), std::string("12x"), std::string()}) {
    auto refused = raw_->Get(("/cgi/replay?prg=Klevaria&get=" + bad).c_str());
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->status, 200) << bad;
  }
  Stop();

  // The operator's page of verified rows only.
  world::WorldServerOptions verified_only;
  verified_only.verified_only = true;
  Start(std::move(verified_only));
  const std::string only = http_->Get(WorldTableUrl(base_));
  EXPECT_NE(only.find("<td>Ann</td>"), std::string::npos);
  EXPECT_EQ(only.find("<td>Bob</td>"), std::string::npos);
}

TEST_P(WorldServerTest, TokenCountsOnceAndOnlyIfSignedHere) {
  Start();
  const std::string token = Token();
  ASSERT_EQ(token.size(), world::TokenChars);
  // Two version checks in a row must return different tokens.
  EXPECT_NE(Token(), token);  // every check gets its own

  EXPECT_EQ(SubmitStatus("Ann", 50, token), 200);
  EXPECT_EQ(SubmitStatus("Ann", 50, token), 403);  // replay

  world::TokenKey other_key{};
  other_key[0] = 1;
  const std::string fresh = Token();
  std::string tampered = fresh;
  // Changing one character in the middle keeps the length but must still be refused.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  // The forgeries are a token signed with another key, the altered copy, a copy cut short by four
  // characters, and a token of the right length made of one repeated character.
  const std::string forged[] = {
      world::TokenSigner(other_key).Issue(std::time(nullptr), 600),  // another server's key
      tampered,
      fresh.substr(0, fresh.size() - 4),
      std::string(world::TokenChars, 'A'),
  };
  for (const auto& t : forged) EXPECT_EQ(SubmitStatus("Eve", 99999, t), 403) << t;

  EXPECT_EQ(StoredRows(), 1);
  EXPECT_EQ(http_->Get(WorldTableUrl(base_)).find("Eve"), std::string::npos);
  EXPECT_EQ(SubmitStatus("Ann", 60, fresh), 200);  // the tampered copy did not spend it
}

TEST_P(WorldServerTest, ExpiredTokenRefused) {
  world::WorldServerOptions options;
  // With a lifetime of zero, even a token used at once is refused and nothing is stored.
  options.token_ttl = std::chrono::seconds(0);
  Start(std::move(options));
  EXPECT_EQ(SubmitStatus("Ann", 50, Token()), 403);
  EXPECT_EQ(StoredRows(), 0);
}

TEST_P(WorldServerTest, FloodOfVersionChecksLeavesEveryTokenValid) {
  Start();
  const std::string early = Token();
  // The same handler the listener calls, without the sockets, so the flood stays quick.
  world::HttpRequest check;
  check.params = {{"version", ""}, {"prg", "Klevaria"}};
  std::string last;
  for (int i = 0; i < 100000; ++i) {
    world::HttpResponse res;
    server_->Answer(check, res);
    // Only the last token is kept; together with the one fetched before the flood, both ends of
    // the run are checked.
    if (i == 99999) last = ParseVersionToken(res.body).token;
  }
  EXPECT_EQ(SubmitStatus("Ann", 50, early), 200);
  EXPECT_EQ(SubmitStatus("Bob", 60, last), 200);
  EXPECT_EQ(StoredRows(), 2);
}

TEST_P(WorldServerTest, RestartKeepsTokensAndWhatWasSpent) {
  Start();
  const std::string kept = Token();
  const std::string spent = Token();
  ASSERT_EQ(SubmitStatus("Ann", 50, spent), 200);
  Stop();
  // The restarted server reads the same key file and store. An unspent token therefore still works
  // and a spent one is still refused.
  Start();
  EXPECT_EQ(SubmitStatus("Bob", 60, kept), 200);
  EXPECT_EQ(SubmitStatus("Ann", 50, spent), 403);
  EXPECT_EQ(StoredRows(), 2);
}

TEST_P(WorldServerTest, MalformedRequestsGetShortErrors) {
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
    // Each error body must be non-empty and under 40 bytes.
    EXPECT_LT(res->body.size(), 40u) << res->body;
  }
  EXPECT_EQ(StoredRows(), 0);
  // A refused submission does not use up the token.
  EXPECT_EQ(SubmitStatus("Ann", 5, token), 200);
}

TEST_P(WorldServerTest, HtmlInNamesIsEscaped) {
  Start();
  ASSERT_TRUE(SendWorldScore(*http_, base_, "<b>&\"'</b>", 777, "<i>"));
  const std::string page = http_->Get(WorldTableUrl(base_));
  // All five special characters in the name are escaped, and neither the name's tags nor the
  // note's tags appear raw.
  EXPECT_NE(page.find("&lt;b&gt;&amp;&quot;&#39;&lt;/b&gt;"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
}

TEST_P(WorldServerTest, SubmissionsPerClientAreCapped) {
  world::WorldServerOptions options;
  options.submissions_per_hour = 2;
  Start(std::move(options));
  ASSERT_TRUE(SendWorldScore(*http_, base_, "A", 1, ""));
  ASSERT_TRUE(SendWorldScore(*http_, base_, "B", 2, ""));
  // The two earlier submissions from this client used up the allowance of 2, so the third gets
  // 429.
  EXPECT_EQ(SubmitStatus("C", 3, Token()), 429);
  EXPECT_EQ(StoredRows(), 2);
}

TEST_P(WorldServerTest, ForwardedForCountsOnlyFromATrustedProxy) {
  // The same run happens twice: first with no trusted proxy, then trusting the loopback addresses
  // the test connects from.
  for (const bool trusted : {false, true}) {
    world::WorldServerOptions options;
    options.submissions_per_hour = 1;
    if (trusted) options.trusted_proxies = {"::1", "127.0.0.1"};
    Start(std::move(options));
    const httplib::Headers ann = {{"X-Forwarded-For", "203.0.113.7"}};
    const httplib::Headers bob = {{"X-Forwarded-For", "198.51.100.1, 203.0.113.8"}};
    EXPECT_EQ(SubmitStatus("Ann", 1, Token(), ann), 200);
    EXPECT_EQ(SubmitStatus("Ann", 2, Token(), ann), 429);
    // Behind the proxy Bob is someone else; without trust, everyone is the proxy.
    EXPECT_EQ(SubmitStatus("Bob", 3, Token(), bob), trusted ? 200 : 429) << trusted;
    Stop();
    const auto log = Log();
    // With trust, the log names the rightmost entry of the forwarded header; without it, the log
    // names the connection's own address.
    const std::string who = trusted ? " 203.0.113.8 " : " 127.0.0.1 ";
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
      return l.find(who) != std::string::npos;
    })) << who;
    // log_ is cleared directly; the server has stopped, so nothing else writes to it.
    log_.clear();
  }
}

TEST_P(WorldServerTest, ControlCharactersInThePathStayInOneLogLine) {
  Start();
  // The path carries a percent-encoded line break and spaces. These must appear in the log escaped
  // as \x0a and \x20, so the request stays on one log line.
  auto res = raw_->Get("/cgi/version.pl%0A2024-01-01T00:00:00Z%201.2.3.4%20GET%20/x%20200?version");
  ASSERT_TRUE(res);
  // No handler matches this path, so the answer is 404.
  EXPECT_EQ(res->status, 404);
  Stop();
  const auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].find('\n'), std::string::npos);
  EXPECT_NE(log[0].find(" /cgi/version.pl\\x0a2024-01-01T00:00:00Z\\x201.2.3.4\\x20GET"),
            std::string::npos)
      << log[0];
}

INSTANTIATE_TEST_SUITE_P(Stores, WorldServerTest, ::testing::ValuesIn(kvtest::StoreKinds()),
                         [](const auto& info) { return info.param; });

TEST_F(SqliteWorldServer, StoresInWalModeFile) {
  Start();
  ASSERT_TRUE(SendWorldScore(*http_, base_, "Ann", 1, ""));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // The journal mode is read back from a separate connection to the database file.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(SqliteWorldServer, TheTableKeepsTheClientsNetworkNeverItsAddress) {
  world::WorldServerOptions options;
  options.trusted_proxies = {"127.0.0.1"};
  Start(std::move(options));
  const httplib::Headers first = {{"X-Forwarded-For", "203.0.113.7"}};
  const httplib::Headers neighbour = {{"X-Forwarded-For", "203.0.113.8"}};
  const httplib::Headers elsewhere = {{"X-Forwarded-For", "198.51.100.1"}};
  EXPECT_EQ(SubmitStatus("Ann", 10, Token(), first), 200);
  EXPECT_EQ(SubmitStatus("Ann", 30, Token(), neighbour), 200);
  EXPECT_EQ(SubmitStatus("Ann", 20, Token(), elsewhere), 200);
  // The first two addresses are neighbours and share a network, and only the better of their
  // scores, 30, is kept. The third address adds a second row.
  EXPECT_EQ(world::OpenWorldStore(Db())->Best(0, 10).size(), 2u);
  const std::string page = http_->Get(WorldTableUrl(base_));
  EXPECT_NE(page.find(">30<"), std::string::npos) << page;
  EXPECT_EQ(page.find(">10<"), std::string::npos);
  Stop();
  // Neither the main database file nor its write-ahead log may contain a full client address in
  // its raw bytes.
  for (const std::string suffix : {"", "-wal"}) {
    std::ifstream in(Db() + suffix, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find("203.0.113.7"), std::string::npos) << suffix;
    EXPECT_EQ(bytes.find("198.51.100.1"), std::string::npos) << suffix;
  }
}

TEST_F(SqliteWorldServer, ANetworksManyAddressesShareOneAllowance) {
  world::WorldServerOptions options;
  options.trusted_proxies = {"127.0.0.1"};
  options.network_submissions_per_hour = 2;
  Start(std::move(options));
  const char* addresses[] = {"203.0.113.7", "203.0.113.8", "203.0.113.9"};
  int status[3];
  for (int i = 0; i < 3; ++i)
    status[i] =
        SubmitStatus("P" + std::to_string(i), 10, Token(), {{"X-Forwarded-For", addresses[i]}});
  // The three addresses share one /24, and with it the allowance of 2 per hour. The third gets
  // 429, while an address in another network still gets 200.
  EXPECT_EQ(status[0], 200);
  EXPECT_EQ(status[1], 200);
  EXPECT_EQ(status[2], 429);
  EXPECT_EQ(SubmitStatus("Q", 10, Token(), {{"X-Forwarded-For", "198.51.100.1"}}), 200);
}

TEST_F(SqliteWorldServer, SecondServerCannotTakeTheSamePort) {
  Start();
  world::WorldServerOptions options;
  options.db_path = dir_ + "/other.db";
  world::WorldServer other(std::move(options));
  // Bind returns false because the first server already holds the port.
  EXPECT_FALSE(other.Bind("127.0.0.1", port_));
}

}  // namespace
