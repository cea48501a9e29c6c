// A fresh, empty world store for one test: a SQLite file in the test's folder, or a schema of
// its own in the PostgreSQL server that KV_TEST_POSTGRES_URL names (set by
// server/with-scratch-postgres).
#pragma once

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

 private:
  std::string db_;
  std::string schema_;
};

}  // namespace kvtest
