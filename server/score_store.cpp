#include "server/score_store.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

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
    "CREATE INDEX IF NOT EXISTS scores_by_type ON scores(type, score DESC, id);"
    "CREATE TABLE IF NOT EXISTS spent_tokens ("
    "  token TEXT PRIMARY KEY,"
    "  expires INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS spent_tokens_by_expiry ON spent_tokens(expires);";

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

sqlite3* Open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path + ": " + why);
  }
  sqlite3_busy_timeout(db, 2000);
  return db;
}

}  // namespace

ScoreStore::ScoreStore(const std::string& path) {
  db_ = Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
  char* error = nullptr;
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error ? error : "unknown error";
    sqlite3_free(error);
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot prepare " + path + ": " + why);
  }
  try {
    // Immediate: the write lock is taken at the start, so a busy file waits in the busy
    // handler instead of failing half-way.
    begin_ = Prepare("BEGIN IMMEDIATE");
    commit_ = Prepare("COMMIT");
    rollback_ = Prepare("ROLLBACK");
    spend_ = Prepare("INSERT OR IGNORE INTO spent_tokens(token, expires) VALUES(?, ?)");
    insert_ = Prepare(
        "INSERT INTO scores(type, name, score, key, add_text, created) VALUES(?, ?, ?, ?, ?, ?)");
    best_ = Prepare(
        "SELECT name, score, add_text, created FROM scores WHERE type = ? "
        "ORDER BY score DESC, id LIMIT ?");
    count_ = Prepare("SELECT COUNT(*) FROM scores");
    forget_ = Prepare("DELETE FROM spent_tokens WHERE expires < ?");
  } catch (...) {
    Close();
    throw;
  }
}

ScoreStore::~ScoreStore() { Close(); }

void ScoreStore::Close() {
  for (sqlite3_stmt** stmt :
       {&begin_, &commit_, &rollback_, &spend_, &insert_, &best_, &count_, &forget_}) {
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

WorldStore::Spend ScoreStore::AddWithToken(const Submission& s, std::string_view token,
                                           std::int64_t token_expires, std::int64_t created) {
  std::lock_guard lock(mutex_);
  {
    Use use(begin_);
    if (sqlite3_step(begin_) != SQLITE_DONE) Fail("begin");
  }
  try {
    Use spend(spend_);
    sqlite3_bind_text(spend_, 1, token.data(), static_cast<int>(token.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(spend_, 2, token_expires);
    if (sqlite3_step(spend_) != SQLITE_DONE) Fail("spend");
    const bool replayed = sqlite3_changes(db_) == 0;
    if (!replayed) {
      Use use(insert_);
      sqlite3_bind_int(insert_, 1, s.type);
      sqlite3_bind_blob(insert_, 2, s.name.data(), static_cast<int>(s.name.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert_, 3, s.score);
      sqlite3_bind_text(insert_, 4, s.key.data(), static_cast<int>(s.key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert_, 5, s.add.data(), static_cast<int>(s.add.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert_, 6, created);
      if (sqlite3_step(insert_) != SQLITE_DONE) Fail("insert");
    }
    Use use(replayed ? rollback_ : commit_);
    if (sqlite3_step(replayed ? rollback_ : commit_) != SQLITE_DONE) Fail("commit");
    return replayed ? Spend::Replayed : Spend::Stored;
  } catch (...) {
    if (!sqlite3_get_autocommit(db_)) {
      Use use(rollback_);
      sqlite3_step(rollback_);
    }
    throw;
  }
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

void ScoreStore::ForgetExpiredTokens(std::int64_t now) {
  std::lock_guard lock(mutex_);
  Use use(forget_);
  sqlite3_bind_int64(forget_, 1, now);
  if (sqlite3_step(forget_) != SQLITE_DONE) Fail("forget tokens");
}

void BackupSqlite(const std::string& db, const std::string& destination) {
  // Opened without CREATE: a mistyped path must fail, not back up an empty new file.
  sqlite3* source = Open(db, SQLITE_OPEN_READWRITE);
  const std::string temp = destination + ".part." + std::to_string(::getpid());
  std::remove(temp.c_str());
  sqlite3* copy = nullptr;
  std::string error;
  try {
    copy = Open(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
    if (!backup) throw std::runtime_error(sqlite3_errmsg(copy));
    // All pages in one step: the copy is one read transaction, which in WAL mode never holds
    // up the servers' writes.
    int rc;
    for (int tries = 0;; ++tries) {
      rc = sqlite3_backup_step(backup, -1);
      if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || tries == 100) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errstr(rc));
    if (sqlite3_close(copy) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(copy));
    copy = nullptr;
    if (std::rename(temp.c_str(), destination.c_str()) != 0) {
      throw std::runtime_error("cannot rename " + temp + " to " + destination);
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  sqlite3_close(copy);
  sqlite3_close(source);
  if (!error.empty()) {
    std::remove(temp.c_str());
    throw std::runtime_error("backup of " + db + " failed: " + error);
  }
}

}  // namespace world
