// The store contract both stores keep, seen through two connections as two servers would.
#include "server/world_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "store_target.h"

namespace {

class WorldStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "klevaria-store-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    target_ = std::make_unique<kvtest::StoreTarget>(GetParam(), dir_);
    a_ = world::OpenWorldStore(target_->Db());
    b_ = world::OpenWorldStore(target_->Db());
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    target_.reset();
    std::filesystem::remove_all(dir_);
  }

  static world::Submission Score(std::string name, std::uint32_t score, std::string add = "") {
    world::Submission s;
    s.name = std::move(name);
    s.score = score;
    s.add = std::move(add);
    s.key = "X";
    return s;
  }

  // From one network unless told otherwise.
  static world::WorldStore::Spend Add(world::WorldStore& store, const world::Submission& s,
                                      const std::string& token, std::int64_t expires,
                                      std::int64_t created,
                                      const std::string& network = "192.0.2.0/24") {
    return store.AddWithToken(s, network, token, expires, created);
  }

  std::string dir_;
  std::unique_ptr<kvtest::StoreTarget> target_;
  std::unique_ptr<world::WorldStore> a_, b_;
};

using Spend = world::WorldStore::Spend;

TEST_P(WorldStoreTest, EachTokenIsSpentOnceAcrossConnections) {
  EXPECT_EQ(Add(*a_, Score("Ann", 10), "t1", 2000, 1000), Spend::Stored);
  EXPECT_EQ(Add(*b_, Score("Eve", 99), "t1", 2000, 1001), Spend::Replayed);
  EXPECT_EQ(Add(*b_, Score("Bob", 20), "t2", 2000, 1002), Spend::Stored);
  EXPECT_EQ(Add(*a_, Score("Eve", 99), "t2", 2000, 1003), Spend::Replayed);
  EXPECT_EQ(a_->Count(), 2);

  // Expired spent tokens are dropped once a clock running behind would refuse them too; one not
  // yet expired stays spent.
  EXPECT_EQ(Add(*a_, Score("Cy", 30), "t3", 5000, 1004), Spend::Stored);
  b_->ForgetSpentTokens(2000 + world::kTokenSkewMargin - 1);
  EXPECT_EQ(Add(*a_, Score("Eve", 99), "t1", 2000, 3000), Spend::Replayed);
  b_->ForgetSpentTokens(3000 + world::kTokenSkewMargin);
  EXPECT_EQ(Add(*a_, Score("Eve", 99), "t3", 5000, 3001), Spend::Replayed);
  EXPECT_EQ(Add(*a_, Score("Old", 1), "t1", 2000, 3002), Spend::Stored);
}

TEST_P(WorldStoreTest, RacingServersSpendATokenOnce) {
  std::atomic<int> stored{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < 8; ++i) {
    racers.emplace_back([&, i] {
      world::WorldStore& store = i % 2 ? *a_ : *b_;
      for (int t = 0; t < 20; ++t) {
        // Each token from a network of its own, so that every stored one stays a row.
        if (Add(store, Score("R", i), "race" + std::to_string(t), 9000, 1000,
                "10.0." + std::to_string(t) + ".0/24") == Spend::Stored) {
          ++stored;
        }
      }
    });
  }
  for (auto& r : racers) r.join();
  EXPECT_EQ(stored, 20);
  EXPECT_EQ(a_->Count(), 20);
}

TEST_P(WorldStoreTest, BestFirstInArrivalOrderWithBytesKept) {
  std::string every_byte;
  for (int c = 0x20; c <= 0xFF; ++c) every_byte += static_cast<char>(c);
  EXPECT_EQ(Add(*a_, Score("first", 500), "a", 9000, 1000), Spend::Stored);
  EXPECT_EQ(Add(*b_, Score(every_byte, 4294967295u, "\xCC\xF1\xEA"), "b", 9000, 1001),
            Spend::Stored);
  EXPECT_EQ(Add(*a_, Score("second", 500), "c", 9000, 1002), Spend::Stored);
  world::Submission other_type = Score("other", 999999);
  other_type.type = 1;
  EXPECT_EQ(Add(*a_, other_type, "d", 9000, 1003), Spend::Stored);

  const auto rows = b_->Best(0, 10);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, every_byte);
  EXPECT_EQ(rows[0].score, 4294967295u);
  EXPECT_EQ(rows[0].add, "\xCC\xF1\xEA");
  EXPECT_EQ(rows[0].created, 1001);
  EXPECT_EQ(rows[1].name, "first");
  EXPECT_EQ(rows[2].name, "second");
  EXPECT_EQ(b_->Best(0, 2).size(), 2u);
  EXPECT_EQ(b_->Best(1, 10).size(), 1u);
}

TEST_P(WorldStoreTest, OneRowPerNameAndNetworkShowsItsBest) {
  const std::string home = "192.0.2.0/24", away = "2001:db8:1::/48";
  EXPECT_EQ(Add(*a_, Score("Ann", 50, "first"), "t1", 9000, 1000, home), Spend::Stored);
  // Unverified, a lower score changes nothing the table shows; a higher one shows instead.
  EXPECT_EQ(Add(*b_, Score("Ann", 40, "lower"), "t2", 9000, 1001, home), Spend::Stored);
  EXPECT_EQ(Add(*a_, Score("Ann", 40, "lower"), "t2", 9000, 1001, home), Spend::Replayed);
  EXPECT_EQ(a_->Best(0, 10).at(0).add, "first");
  EXPECT_EQ(Add(*b_, Score("Ann", 70, "higher"), "t3", 9000, 1002, home), Spend::Stored);
  // The same name from another network, and another name from the same, are rows of their own.
  EXPECT_EQ(Add(*a_, Score("Ann", 10), "t4", 9000, 1003, away), Spend::Stored);
  EXPECT_EQ(Add(*a_, Score("Bob", 60), "t5", 9000, 1004, home), Spend::Stored);
  const auto rows = b_->Best(0, 10);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "Ann");
  EXPECT_EQ(rows[0].score, 70u);
  EXPECT_EQ(rows[0].add, "higher");
  EXPECT_EQ(rows[0].created, 1002);
  EXPECT_EQ(rows[1].name, "Bob");
  EXPECT_EQ(rows[2].score, 10u);

  // The operator's clean-up, by name or by network.
  EXPECT_EQ(a_->RemoveNetwork(away), 1);
  EXPECT_EQ(a_->RemoveNetwork(away), 0);
  EXPECT_EQ(b_->RemoveName("Ann"), 3);
  EXPECT_EQ(b_->RemoveName("\xC2\xE0\xF1\xFF"), 0);
  ASSERT_EQ(a_->Count(), 1);
  EXPECT_EQ(a_->Best(0, 10).at(0).name, "Bob");
}

TEST_P(WorldStoreTest, TheBestVerifiedRowStaysAndOnlyAHigherPendingOneShowsAboveIt) {
  for (const char* token : {"a", "b", "c", "d"})
    ASSERT_EQ(a_->AddReplay(token, 9000, static_cast<std::uint64_t>(token[0]),
                            std::string(1, static_cast<char>(token[0] - 32)), 1000),
              world::WorldStore::Upload::Stored);
  ASSERT_EQ(Add(*a_, Score("Ann", 50), "a", 9000, 1001), Spend::Stored);
  ASSERT_EQ(Add(*a_, Score("Ann", 70), "b", 9000, 1002), Spend::Stored);
  ASSERT_EQ(Add(*a_, Score("Ann", 60), "c", 9000, 1003), Spend::Stored);
  using Shown = std::vector<std::pair<std::uint32_t, bool>>;
  auto shown = [this](bool verified_only = false) {
    Shown out;
    for (const auto& row : b_->Best(0, 10, verified_only)) out.emplace_back(row.score, row.verified);
    return out;
  };
  EXPECT_EQ(shown(), (Shown{{70, false}}));

  b_->SettleReplay("a", world::ReplayState::kVerified, "", 0);
  EXPECT_EQ(shown(), (Shown{{70, false}, {50, true}}));
  EXPECT_EQ(shown(true), (Shown{{50, true}}));
  // A rejected row displaces nothing: the next pending one shows above the verified one.
  a_->SettleReplay("b", world::ReplayState::kRejected, "score differs", 0);
  EXPECT_EQ(shown(), (Shown{{60, false}, {50, true}}));
  // A verified row ends the rows it beats; a score no higher than it is not kept, nor its replay
  // queued.
  b_->SettleReplay("c", world::ReplayState::kVerified, "", 0);
  EXPECT_EQ(shown(), (Shown{{60, true}}));
  EXPECT_EQ(a_->Count(), 2);  // 60, and the rejected 70
  ASSERT_EQ(Add(*a_, Score("Ann", 60), "d", 9000, 1004), Spend::Stored);
  EXPECT_EQ(a_->Count(), 2);
  EXPECT_EQ(target_->Number("SELECT COUNT(*) FROM replays WHERE token = 'd' AND "
                            "submitted IS NULL"),
            1);

  // Only a verified row's replay is given out.
  const auto rows = a_->Best(0, 10);
  EXPECT_EQ(a_->VerifiedReplay(rows.at(0).id), "C");
  EXPECT_FALSE(a_->VerifiedReplay(rows.at(0).id + 1000));
  // The operator's clean-up and second look.
  EXPECT_EQ(b_->PurgeRejected(), 1);
  EXPECT_EQ(a_->Count(), 1);
  EXPECT_EQ(target_->Number("SELECT COUNT(*) FROM replays WHERE token = 'b'"), 0);
  EXPECT_EQ(a_->Reverify(), 2);  // a and c
  EXPECT_EQ(shown(), (Shown{{60, true}}));  // marked as it was until the new verdict
  EXPECT_TRUE(b_->TakeReplay(2000, 2100));
  EXPECT_TRUE(b_->TakeReplay(2000, 2100));
  EXPECT_FALSE(b_->TakeReplay(2000, 2100));
}

TEST_P(WorldStoreTest, AReplayWaitsForItsSubmissionUntilItsTokenExpires) {
  using Upload = world::WorldStore::Upload;
  EXPECT_EQ(a_->AddReplay("t1", 2000, 7, "R1", 1000), Upload::Stored);
  EXPECT_EQ(b_->AddReplay("t1", 2000, 9, "R9", 1000), Upload::Taken);
  EXPECT_EQ(b_->AddReplay("t2", 2000, 8, std::string(300 * 1024, 'r'), 1000), Upload::Stored);
  // The submission queues its token's replay with what it said; a token spent takes no replay.
  EXPECT_EQ(Add(*b_, Score("Ann", 10), "t1", 2000, 1001), Spend::Stored);
  EXPECT_EQ(a_->AddReplay("t1", 2000, 7, "R1", 1002), Upload::Spent);
  EXPECT_EQ(Add(*a_, Score("Bob", 20), "t3", 2000, 1003), Spend::Stored);
  EXPECT_EQ(b_->AddReplay("t3", 2000, 5, "R5", 1004), Upload::Spent);
  EXPECT_EQ(target_->Number("SELECT COUNT(*) FROM replays WHERE token = 't1' AND seed = 7 AND "
                            "submitted = 1001 AND type = 0 AND score = 10 AND "
                            "network = '192.0.2.0/24'"),
            1);
  EXPECT_EQ(target_->Number("SELECT COUNT(*) FROM replays WHERE submitted IS NULL"), 1);

  // The unsubmitted one goes once its token has expired, not before.
  a_->ForgetSpentTokens(2000);
  EXPECT_EQ(target_->Number("SELECT COUNT(*) FROM replays"), 2);
  b_->ForgetSpentTokens(2001);
  EXPECT_EQ(target_->Number("SELECT COUNT(*) FROM replays"), 1);
  EXPECT_EQ(target_->Number("SELECT COUNT(*) FROM replays WHERE token = 't1'"), 1);
}

TEST_P(WorldStoreTest, VerifiersTakeReplaysInTurnEachUnderALease) {
  // Three submitted in the order c, a, b; one never submitted.
  for (const char* token : {"a", "b", "c", "d"})
    ASSERT_EQ(a_->AddReplay(token, 9000, token[0] == 'c' ? 7 : 1, token, 1000),
              world::WorldStore::Upload::Stored);
  ASSERT_EQ(Add(*a_, Score("Cy", 30), "c", 9000, 1001), Spend::Stored);
  ASSERT_EQ(Add(*a_, Score("Ann", 10), "a", 9000, 1002), Spend::Stored);
  ASSERT_EQ(Add(*a_, Score("Bob", 20), "b", 9000, 1002), Spend::Stored);

  auto first = a_->TakeReplay(2000, 2060);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->token, "c");
  EXPECT_EQ(first->seed, 7u);
  EXPECT_EQ(first->body, "c");
  EXPECT_EQ(first->name, "Cy");
  EXPECT_EQ(first->score, 30u);
  EXPECT_EQ(first->network, "192.0.2.0/24");
  EXPECT_EQ(first->submitted, 1001);
  EXPECT_EQ(b_->TakeReplay(2000, 2060)->token, "a");
  EXPECT_EQ(b_->TakeReplay(2001, 2061)->token, "b");
  EXPECT_FALSE(a_->TakeReplay(2002, 2062));
  // A lease that ran out puts its replay back; a settled one is gone from the queue, a pending
  // one comes back when its retry time comes.
  a_->SettleReplay("a", world::ReplayState::kVerified, "", 0);
  b_->SettleReplay("b", world::ReplayState::kPending, "time limit", 5000);
  EXPECT_EQ(b_->TakeReplay(2061, 2100)->token, "c");
  a_->SettleReplay("c", world::ReplayState::kRejected, "score differs", 0);
  EXPECT_FALSE(a_->TakeReplay(4999, 5100));
  EXPECT_EQ(a_->TakeReplay(5000, 5100)->token, "b");
  EXPECT_EQ(target_->Number("SELECT COUNT(*) FROM replays WHERE token = 'c' AND state = 2 AND "
                            "reason = 'score differs'"),
            1);
  EXPECT_EQ(target_->Number("SELECT COUNT(*) FROM replays WHERE token = 'a' AND state = 1"), 1);

  // A seed uploaded before under another token makes the later one a copy.
  EXPECT_FALSE(a_->SeedStoredBefore(1, "a"));
  EXPECT_TRUE(b_->SeedStoredBefore(1, "b"));
  EXPECT_TRUE(b_->SeedStoredBefore(1, "d"));
  EXPECT_FALSE(b_->SeedStoredBefore(7, "c"));
}

TEST_P(WorldStoreTest, RacingVerifiersTakeEachReplayOnce) {
  constexpr int kReplays = 60;
  for (int i = 0; i < kReplays; ++i) {
    const std::string token = "t" + std::to_string(i);
    ASSERT_EQ(a_->AddReplay(token, 9000, static_cast<std::uint64_t>(i), "R", 1000),
              world::WorldStore::Upload::Stored);
    ASSERT_EQ(Add(*a_, Score("N" + std::to_string(i), 1), token, 9000, 1001), Spend::Stored);
  }
  std::mutex mutex;
  std::vector<std::string> taken;
  std::vector<std::thread> verifiers;
  for (int v = 0; v < 6; ++v) {
    verifiers.emplace_back([&, v] {
      world::WorldStore& store = v % 2 ? *a_ : *b_;
      while (auto q = store.TakeReplay(2000, 9000)) {
        std::lock_guard lock(mutex);
        taken.push_back(q->token);
      }
    });
  }
  for (std::thread& t : verifiers) t.join();
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken.size(), static_cast<std::size_t>(kReplays));
  EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end());
}

INSTANTIATE_TEST_SUITE_P(Stores, WorldStoreTest, ::testing::ValuesIn(kvtest::StoreKinds()),
                         [](const auto& info) { return info.param; });

// A database that today's schema made before the table kept networks, opened by this version.
class StoreMigrationTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "klevaria-migrate-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    target_ = std::make_unique<kvtest::StoreTarget>(GetParam(), dir_);
  }
  void TearDown() override {
    target_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The tables as the earlier server made them, with rows as it stored them.
  void MakeOldTable() {
    const bool pg = target_->Postgres();
    const std::string bytes = pg ? "bytea" : "blob";
    target_->Exec(std::string(pg ? "" : "PRAGMA journal_mode=WAL;") + "CREATE TABLE scores (" +
                  (pg ? "id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
                      : "id INTEGER PRIMARY KEY,") +
                  "type INTEGER NOT NULL, name " + bytes + " NOT NULL, score " +
                  (pg ? "BIGINT" : "INTEGER") + " NOT NULL, key " + (pg ? "BYTEA" : "TEXT") +
                  " NOT NULL, add_text " + bytes + " NOT NULL, created " +
                  (pg ? "BIGINT" : "INTEGER") +
                  " NOT NULL);"
                  "CREATE INDEX scores_by_type ON scores(type, score DESC, id);"
                  "CREATE TABLE spent_tokens (token TEXT PRIMARY KEY, expires " +
                  (pg ? "BIGINT" : "INTEGER") + " NOT NULL);" +
                  "CREATE INDEX spent_tokens_by_expiry ON spent_tokens(expires);");
    struct Row {
      int type;
      const char* name_hex;
      int score;
      int created;
    };
    const Row rows[] = {{0, "416e6e", 10, 100},
                        {0, "416e6e", 50, 200},
                        {0, "426f62", 5, 300},
                        {0, "416e6e", 50, 400},
                        {1, "416e6e", 7, 500}};
    for (const Row& r : rows) {
      const std::string name = pg ? "decode('" + std::string(r.name_hex) + "', 'hex')"
                                  : "X'" + std::string(r.name_hex) + "'";
      const std::string key = pg ? "decode('58', 'hex')" : "'X'";
      const std::string add = pg ? "decode('', 'hex')" : "X''";
      target_->Exec("INSERT INTO scores(type, name, score, key, add_text, created) VALUES(" +
                    std::to_string(r.type) + ", " + name + ", " + std::to_string(r.score) + ", " +
                    key + ", " + add + ", " + std::to_string(r.created) + ")");
    }
    target_->Exec("INSERT INTO spent_tokens VALUES('old', 4102444800)");
  }

  std::string dir_;
  std::unique_ptr<kvtest::StoreTarget> target_;
};

TEST_P(StoreMigrationTest, EachNameKeepsItsBestRowAndTheOthersMoveAside) {
  MakeOldTable();
  {
    const auto store = world::OpenWorldStore(target_->Db());
    // Rows of unknown networks count as one: Ann's first 50, Bob, and Ann in the other table.
    EXPECT_EQ(store->Count(), 3);
    const auto rows = store->Best(0, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Ann");
    EXPECT_EQ(rows[0].score, 50u);
    EXPECT_EQ(rows[0].created, 200);
    EXPECT_EQ(rows[1].name, "Bob");
    EXPECT_EQ(store->Best(1, 10).size(), 1u);
    EXPECT_EQ(target_->Number("SELECT COUNT(*) FROM superseded_scores"), 2);
    // The spent token stays spent; new scores come with their network.
    world::Submission ann;
    ann.name = "Ann";
    ann.score = 60;
    EXPECT_EQ(store->AddWithToken(ann, "192.0.2.0/24", "old", 4102444800, 600),
              world::WorldStore::Spend::Replayed);
    EXPECT_EQ(store->AddWithToken(ann, "192.0.2.0/24", "new", 4102444800, 600),
              world::WorldStore::Spend::Stored);
    EXPECT_EQ(store->Count(), 4);
  }
  // Opened again, nothing moves twice.
  const auto again = world::OpenWorldStore(target_->Db());
  EXPECT_EQ(again->Count(), 4);
  EXPECT_EQ(target_->Number("SELECT COUNT(*) FROM superseded_scores"), 2);
}

TEST_P(StoreMigrationTest, ATableOfOneRowPerPlayerKeepsItsRowsAsPendingOnes) {
  MakeOldTable();
  // The form before replays: networks kept, one row per name and network.
  target_->Exec(std::string("ALTER TABLE scores ADD COLUMN network TEXT NOT NULL DEFAULT '';"
                            "DELETE FROM scores WHERE score = 10 OR created = 400;"
                            "CREATE UNIQUE INDEX scores_one_per_player ON "
                            "scores(type, name, network);") +
                (target_->Postgres() ? "" : "PRAGMA user_version=1;"));
  const auto store = world::OpenWorldStore(target_->Db());
  EXPECT_EQ(store->Count(), 3);
  world::Submission ann;
  ann.name = "Ann";
  ann.score = 60;
  EXPECT_EQ(store->AddWithToken(ann, "", "new", 4102444800, 600),
            world::WorldStore::Spend::Stored);
  EXPECT_EQ(store->Count(), 4);
  const auto rows = store->Best(0, 10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].score, 60u);
  EXPECT_FALSE(rows[0].verified);
  EXPECT_EQ(rows[1].name, "Bob");
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreMigrationTest, ::testing::ValuesIn(kvtest::StoreKinds()),
                         [](const auto& info) { return info.param; });

// A server pointed at a PostgreSQL replica (read-only) serves the table and stores nothing.
class ReadOnlyStoreTest : public WorldStoreTest {};

TEST_P(ReadOnlyStoreTest, ReplicaServesTheTableAndRefusesWrites) {
  ASSERT_EQ(Add(*a_, Score("Ann", 10), "t1", 2000, 1000), Spend::Stored);
  // The address ends in the test schema's options; a standby's sessions are read-only too.
  const auto replica =
      world::OpenWorldStore(target_->Db() + "%20-cdefault_transaction_read_only%3Don");
  const auto rows = replica->Best(0, 10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Ann");
  EXPECT_THROW(Add(*replica, Score("Bob", 20), "t2", 2000, 1001), std::runtime_error);
  EXPECT_EQ(a_->Count(), 1);
}

std::vector<std::string> PostgresOnly() {
  auto kinds = kvtest::StoreKinds();
  kinds.erase(std::remove(kinds.begin(), kinds.end(), "sqlite"), kinds.end());
  return kinds;
}
INSTANTIATE_TEST_SUITE_P(Stores, ReadOnlyStoreTest, ::testing::ValuesIn(PostgresOnly()),
                         [](const auto& info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReadOnlyStoreTest);

}  // namespace
