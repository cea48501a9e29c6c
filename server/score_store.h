// The world table on disk: one SQLite file, written through prepared statements only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/submission.h"

namespace world {

struct StoredScore {
  std::string name;  // code page 1251, as sent
  std::uint32_t score = 0;
  std::string add;           // code page 1251, as sent
  std::int64_t created = 0;  // Unix seconds
};

class ScoreStore {
 public:
  // Creates the file and its table when missing; throws std::runtime_error when it cannot.
  explicit ScoreStore(const std::string& path);
  ~ScoreStore();
  ScoreStore(const ScoreStore&) = delete;
  ScoreStore& operator=(const ScoreStore&) = delete;

  // Throws std::runtime_error when the row could not be written.
  void Add(const Submission& submission, std::int64_t created);
  // Highest first; equal scores in the order they arrived.
  std::vector<StoredScore> Best(int type, int limit);
  std::int64_t Count();

 private:
  sqlite3_stmt* Prepare(const char* sql);
  void Close();
  [[noreturn]] void Fail(const std::string& what);

  std::mutex mutex_;  // one connection shared by the server's worker threads
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* best_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
};

}  // namespace world
