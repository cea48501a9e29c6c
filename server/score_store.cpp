#include "server/score_store.h"

#include <stdexcept>

namespace world {
namespace {

constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS scores ("
    "  id INTEGER PRIMARY KEY,"
    "  type INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  score INTEGER NOT NULL,"
    "  key TEXT NOT NULL,"
    "  add_text BLOB NOT NULL,"
    "  created INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS scores_by_type ON scores(type, score DESC, id);";

// Resets a statement however the caller leaves the scope.
class Use {
 public:
  explicit Use(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Use() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

std::string Column(sqlite3_stmt* stmt, int col) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, col));
  const int size = sqlite3_column_bytes(stmt, col);
  return data ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

ScoreStore::ScoreStore(const std::string& path) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open " + path + ": " + why);
  }
  sqlite3_busy_timeout(db_, 2000);
  char* error = nullptr;
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error ? error : "unknown error";
    sqlite3_free(error);
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot prepare " + path + ": " + why);
  }
  try {
    insert_ = Prepare(
        "INSERT INTO scores(type, name, score, key, add_text, created) VALUES(?, ?, ?, ?, ?, ?)");
    best_ = Prepare(
        "SELECT name, score, add_text, created FROM scores WHERE type = ? "
        "ORDER BY score DESC, id LIMIT ?");
    count_ = Prepare("SELECT COUNT(*) FROM scores");
  } catch (...) {
    Close();
    throw;
  }
}

ScoreStore::~ScoreStore() { Close(); }

void ScoreStore::Close() {
  for (sqlite3_stmt** stmt : {&insert_, &best_, &count_}) {
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
  }
  sqlite3_close(db_);
  db_ = nullptr;
}

sqlite3_stmt* ScoreStore::Prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) Fail("prepare");
  return stmt;
}

void ScoreStore::Fail(const std::string& what) {
  throw std::runtime_error("score store " + what + ": " + sqlite3_errmsg(db_));
}

void ScoreStore::Add(const Submission& s, std::int64_t created) {
  std::lock_guard lock(mutex_);
  Use use(insert_);
  sqlite3_bind_int(insert_, 1, s.type);
  sqlite3_bind_blob(insert_, 2, s.name.data(), static_cast<int>(s.name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert_, 3, s.score);
  sqlite3_bind_text(insert_, 4, s.key.data(), static_cast<int>(s.key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(insert_, 5, s.add.data(), static_cast<int>(s.add.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert_, 6, created);
  if (sqlite3_step(insert_) != SQLITE_DONE) Fail("insert");
}

std::vector<StoredScore> ScoreStore::Best(int type, int limit) {
  std::lock_guard lock(mutex_);
  Use use(best_);
  sqlite3_bind_int(best_, 1, type);
  sqlite3_bind_int(best_, 2, limit);
  std::vector<StoredScore> rows;
  int rc;
  while ((rc = sqlite3_step(best_)) == SQLITE_ROW) {
    StoredScore row;
    row.name = Column(best_, 0);
    row.score = static_cast<std::uint32_t>(sqlite3_column_int64(best_, 1));
    row.add = Column(best_, 2);
    row.created = sqlite3_column_int64(best_, 3);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) Fail("select");
  return rows;
}

std::int64_t ScoreStore::Count() {
  std::lock_guard lock(mutex_);
  Use use(count_);
  if (sqlite3_step(count_) != SQLITE_ROW) Fail("count");
  return sqlite3_column_int64(count_, 0);
}

}  // namespace world
