// The world table in one SQLite file (WAL mode), written through prepared statements only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/world_store.h"

namespace world {

class ScoreStore : public WorldStore {
 public:
  // Creates the file and its tables when missing; throws std::runtime_error when it cannot.
  explicit ScoreStore(const std::string& path);
  ~ScoreStore() override;
  ScoreStore(const ScoreStore&) = delete;
  ScoreStore& operator=(const ScoreStore&) = delete;

  Spend AddWithToken(const Submission& submission, std::string_view network, std::string_view token,
                     std::int64_t token_expires, std::int64_t created) override;
  Upload AddReplay(std::string_view token, std::int64_t token_expires, std::uint64_t seed,
                   std::string_view replay, std::int64_t uploaded) override;
  std::optional<QueuedReplay> TakeReplay(std::int64_t now, std::int64_t lease_until) override;
  void SettleReplay(std::string_view token, ReplayState state, std::string_view reason,
                    std::int64_t retry_at) override;
  bool SeedStoredBefore(std::uint64_t seed, std::string_view token) override;
  std::optional<std::string> VerifiedReplay(std::int64_t row) override;
  std::int64_t Reverify() override;
  std::int64_t PurgeRejected() override;
  std::vector<StoredScore> Best(int type, int limit, bool verified_only = false) override;
  std::int64_t Count() override;
  void ForgetSpentTokens(std::int64_t now) override;
  std::int64_t RemoveName(std::string_view name) override;
  std::int64_t RemoveNetwork(std::string_view network) override;

 private:
  sqlite3_stmt* Prepare(const char* sql);
  // Runs `work` (under the lock) in one write transaction: committed when it returns, rolled
  // back when it throws.
  template <typename Work>
  auto Transaction(Work work) -> decltype(work());
  // Throws std::runtime_error, after rolling back an open transaction.
  void Exec(const char* sql);
  // The first column of the first row, with `text` bound to the one parameter if given.
  std::int64_t Number(const char* sql, std::string_view text);
  bool HasTable(std::string_view table);
  bool HasColumn(std::string_view table, std::string_view column);
  int UserVersion();
  std::int64_t Remove(sqlite3_stmt* stmt, std::string_view value, bool blob);
  void Close();
  [[noreturn]] void Fail(const std::string& what);

  std::mutex mutex_;  // one connection shared by the server's worker threads
  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
  sqlite3_stmt* spend_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* queue_ = nullptr;
  sqlite3_stmt* spent_ = nullptr;
  sqlite3_stmt* add_replay_ = nullptr;
  sqlite3_stmt* take_ = nullptr;
  sqlite3_stmt* settle_ = nullptr;
  sqlite3_stmt* settle_scores_ = nullptr;
  sqlite3_stmt* prune_ = nullptr;
  sqlite3_stmt* verified_replay_ = nullptr;
  sqlite3_stmt* seed_before_ = nullptr;
  sqlite3_stmt* best_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* forget_ = nullptr;
  sqlite3_stmt* forget_replays_ = nullptr;
  sqlite3_stmt* remove_name_ = nullptr;
  sqlite3_stmt* remove_network_ = nullptr;
};

// Copies the SQLite file at `db` to `destination` as one consistent snapshot, while servers
// go on writing to it. The source is only read; the copy is written to a file of its own that
// this call creates (never through a link), and appears under its name only once complete. A
// destination that is the live database (or its WAL or shared-memory file) is refused. Throws
// std::runtime_error on failure.
void BackupSqlite(const std::string& db, const std::string& destination);

}  // namespace world
