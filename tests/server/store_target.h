// A fresh, empty world store for one test: a SQLite file in the test's folder, or a schema of
// its own in the PostgreSQL server that KV_TEST_POSTGRES_URL names (set by
// server/with-scratch-postgres).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

// "sqlite", and "postgresql" when a PostgreSQL server is at hand.
std::vector<std::string> StoreKinds();

class StoreTarget {
 public:
  StoreTarget(const std::string& kind, const std::string& dir);
  ~StoreTarget();
  StoreTarget(const StoreTarget&) = delete;
  StoreTarget& operator=(const StoreTarget&) = delete;

  // What --db takes.
  const std::string& Db() const { return db_; }
  // Runs `sql` on the store's database as it stands (to lay out tables of an older form).
  void Exec(const std::string& sql) const;
  // The one number `sql` answers.
  std::int64_t Number(const std::string& sql) const;
  bool Postgres() const { return !schema_.empty(); }

 private:
  std::string db_;
  std::string schema_;
};

}  // namespace kvtest
