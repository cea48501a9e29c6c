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

  Spend AddWithToken(const Submission& submission, std::string_view token,
                     std::int64_t token_expires, std::int64_t created) override;
  std::vector<StoredScore> Best(int type, int limit) override;
  std::int64_t Count() override;
  void ForgetExpiredTokens(std::int64_t now) override;

 private:
  sqlite3_stmt* Prepare(const char* sql);
  void Exec(const char* sql);
  void Close();
  [[noreturn]] void Fail(const std::string& what);

  std::mutex mutex_;  // one connection shared by the server's worker threads
  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
  sqlite3_stmt* spend_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* best_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* forget_ = nullptr;
};

// Copies the SQLite file at `db` to `destination` as one consistent snapshot, while servers
// go on writing to it. The copy appears under its name only once complete. Throws
// std::runtime_error on failure.
void BackupSqlite(const std::string& db, const std::string& destination);

}  // namespace world
