/*
 * Keeps the world table in one SQLite file. A submission spends a one-use token and may be kept. A
 * replay uploaded for that token waits until the submission fills in its fields, then queues for
 * verifiers, who lease it, judge it and settle it. The constructor creates or upgrades the schema
 * under the write lock and prepares each statement once; after that, every store method holds
 * mutex_, statements are reset through Use, and multi-step writes go through Transaction.
 * BackupSqlite copies a live file into a new temporary file and renames it into place.
 */
#include "server/score_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "server/random_bytes.h"

namespace world {
namespace {

// What a new file gets. A file made before the table kept networks has no `network` column and
// user_version 0; one made before replays were verified has user_version 1, one row per name
// and network, and no `state`; the start-up brings either here.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS scores ("
    "  id INTEGER PRIMARY KEY,"
    "  type INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  score INTEGER NOT NULL,"
    "  key TEXT NOT NULL,"
    "  add_text BLOB NOT NULL,"
    "  created INTEGER NOT NULL,"
    "  network TEXT NOT NULL DEFAULT '',"
    "  state INTEGER NOT NULL DEFAULT 0,"  // pending, verified, rejected (as its replay)
    "  token TEXT);"
    "CREATE TABLE IF NOT EXISTS spent_tokens ("
    "  token TEXT PRIMARY KEY,"
    "  expires INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS spent_tokens_by_expiry ON spent_tokens(expires);"
    // A replay waits for its token's submission, which fills in what the submission said. Its
    // rowid tells the order replays arrived in (a new row's is above every row's there).
    "CREATE TABLE IF NOT EXISTS replays ("
    "  token TEXT PRIMARY KEY,"
    "  expires INTEGER NOT NULL,"
    "  seed INTEGER NOT NULL,"
    "  body BLOB NOT NULL,"
    "  uploaded INTEGER NOT NULL,"
    "  submitted INTEGER,"
    "  type INTEGER,"
    "  name BLOB,"
    "  score INTEGER,"
    "  network TEXT,"
    "  state INTEGER NOT NULL DEFAULT 0,"
    "  reason TEXT NOT NULL DEFAULT '',"
    "  lease_until INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS replays_awaiting ON replays(expires) WHERE submitted IS NULL;"
    "CREATE INDEX IF NOT EXISTS replays_queue ON replays(submitted, token) "
    "  WHERE submitted IS NOT NULL AND state = 0;"
    "CREATE INDEX IF NOT EXISTS replays_by_seed ON replays(seed);";

constexpr int kSchemaVersion = 2;

// Run once, in one transaction, on a file at an older version. The rows of the old table came
// from unknown networks: they count as one, and each name keeps its best row.
constexpr const char* kMigrate =
    "CREATE TABLE superseded_scores AS SELECT * FROM scores WHERE id IN ("
    "  SELECT id FROM (SELECT id, ROW_NUMBER() OVER ("
    "    PARTITION BY type, name, network ORDER BY score DESC, created, id) AS place"
    "    FROM scores) WHERE place > 1);"
    "DELETE FROM scores WHERE id IN (SELECT id FROM superseded_scores);"
    "DROP INDEX IF EXISTS scores_by_type;";

// Every form ends here.
constexpr const char* kIndexes =
    "CREATE INDEX IF NOT EXISTS scores_by_player ON scores(type, name, network, state, score);"
    "CREATE INDEX IF NOT EXISTS scores_by_token ON scores(token);"
    "CREATE INDEX IF NOT EXISTS scores_best ON scores(type, score DESC, created, id);";

// A submission is kept unless its name and network hold a verified score as high; it joins any
// pending ones, and its replay decides. Parameters: type, name, score, key, note, created,
// network, token.
constexpr const char* kKeep =
    "INSERT INTO scores(type, name, score, key, add_text, created, network, token) "
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8 WHERE NOT EXISTS (SELECT 1 FROM scores "
    "WHERE type = ?1 AND name = ?2 AND network = ?7 AND state = 1 AND score >= ?3)";

// What the table shows of each name and network: its best verified row, and its best pending
// row if that is higher; rejected rows never. With ?2 = 1, verified rows only.
constexpr const char* kBest =
    "SELECT name, score, add_text, created, state, id FROM ("
    "  SELECT *, ROW_NUMBER() OVER (PARTITION BY type, name, network, state"
    "           ORDER BY score DESC, created, id) AS place,"
    "         MAX(CASE WHEN state = 1 THEN score END) OVER ("
    "           PARTITION BY type, name, network) AS best_verified"
    "  FROM scores WHERE type = ?1 AND state IN (0, 1)) AS ranked "
    "WHERE place = 1 AND (state = 1 OR (?2 = 0 AND (best_verified IS NULL OR "
    "  score > best_verified))) "
    "ORDER BY score DESC, created, id LIMIT ?3";

// Once a row of a name and network is verified, the rows it beats can never show again.
constexpr const char* kPrune =
    "DELETE FROM scores WHERE state IN (0, 1) AND id IN ("
    "  SELECT o.id FROM scores AS o, scores AS v, scores AS mine WHERE mine.token = ?1"
    "  AND o.type = mine.type AND o.name = mine.name AND o.network = mine.network"
    "  AND v.type = mine.type AND v.name = mine.name AND v.network = mine.network"
    "  AND v.state = 1 AND v.id <> o.id AND o.state IN (0, 1) AND (v.score > o.score OR"
    "  (v.score = o.score AND (v.created < o.created OR (v.created = o.created AND v.id < o.id)))))";

// Matches submitted replays that are settled or still leased, so the count of changes leaves out
// those already pending with no lease; replays never submitted are untouched.
constexpr const char* kReverify =
    "UPDATE replays SET state = 0, reason = '', lease_until = 0 "
    "WHERE submitted IS NOT NULL AND (state <> 0 OR lease_until > 0)";

// Resets a statement however the caller leaves the scope.
class Use {
 public:
  // Holds the statement without owning it; finalizing stays with Close.
  explicit Use(sqlite3_stmt* stmt) : stmt_(stmt) {}
  // Resetting ends the statement's run, so it no longer holds the file open for reading. Clearing
  // leaves every parameter NULL, so the next caller cannot inherit a stale binding.
  ~Use() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

// Reads the column as raw bytes, so names and notes keep NULs and bytes that are not UTF-8. SQLite
// returns a null pointer for NULL and for a zero-length blob, and both become an empty string.
std::string Column(sqlite3_stmt* stmt, int col) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, col));
  const int size = sqlite3_column_bytes(stmt, col);
  return data ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// When sqlite3_open_v2 fails it may still return a handle that carries the message, so the handle
// is closed after the message is read; a null handle means memory ran out.
sqlite3* Open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path + ": " + why);
  }
  // A statement waits up to 2000 ms for a lock held by another connection, such as another server
  // on the same file, before it fails as busy.
  sqlite3_busy_timeout(db, 2000);
  return db;
}

}  // namespace

ScoreStore::ScoreStore(const std::string& path) {
  // FULLMUTEX puts SQLite in serialized mode for this handle; the store's own mutex_ also keeps
  // each method's steps together.
  db_ = Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
  try {
    // WAL lets readers go on while one connection writes. It is set before BEGIN because SQLite
    // cannot switch into WAL inside a transaction.
    Exec("PRAGMA journal_mode=WAL");
    Exec("BEGIN IMMEDIATE");
    // The version and the tables are looked at under the write lock: servers that start
    // together on one old file migrate it once.
    const bool fresh = !HasTable("scores");
    // fresh is taken before kSchema runs, since kSchema would create scores. On an old file,
    // CREATE TABLE IF NOT EXISTS leaves the old scores table as it was, and none of kSchema's
    // indexes names the columns that table may lack.
    Exec(kSchema);
    const int version = UserVersion();
    if (version < kSchemaVersion) {
      // Only an existing file at version 0 gets this step; a file just created here already has
      // the new shape. The network column is added first because kMigrate partitions by it, and
      // old rows get '' as their network.
      if (!fresh && version < 1) {
        if (!HasColumn("scores", "network"))
          Exec("ALTER TABLE scores ADD COLUMN network TEXT NOT NULL DEFAULT ''");
        Exec(kMigrate);
      }
      if (!fresh) {
        // A name and network may now hold a verified row and a higher pending one.
        if (!HasColumn("scores", "state"))
          Exec("ALTER TABLE scores ADD COLUMN state INTEGER NOT NULL DEFAULT 0");
        if (!HasColumn("scores", "token")) Exec("ALTER TABLE scores ADD COLUMN token TEXT");
        Exec("DROP INDEX IF EXISTS scores_one_per_player");
      }
      // Run after the ALTERs, because these indexes name network, state and token, which an old
      // table gains only above.
      Exec(kIndexes);
      Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    }
    // If any step above fails, Exec rolls the transaction back before throwing, so the file stays
    // at its old version.
    Exec("COMMIT");
    // Immediate: the write lock is taken at the start, so a busy file waits in the busy
    // handler instead of failing half-way.
    begin_ = Prepare("BEGIN IMMEDIATE");
    commit_ = Prepare("COMMIT");
    rollback_ = Prepare("ROLLBACK");
    // OR IGNORE inserts nothing for a token already spent; AddWithToken reads that zero change
    // count as a reused token.
    spend_ = Prepare("INSERT OR IGNORE INTO spent_tokens(token, expires) VALUES(?, ?)");
    insert_ = Prepare(kKeep);
    best_ = Prepare(kBest);
    prune_ = Prepare(kPrune);
    settle_scores_ = Prepare("UPDATE scores SET state = ?1 WHERE token = ?2");
    verified_replay_ = Prepare(
        "SELECT replays.body FROM scores JOIN replays ON replays.token = scores.token "
        "WHERE scores.id = ? AND scores.state = 1");
    // Matches only a replay not yet submitted; when no replay was uploaded for the token, nothing
    // changes.
    queue_ = Prepare(
        "UPDATE replays SET submitted = ?, type = ?, name = ?, score = ?, network = ? "
        "WHERE token = ? AND submitted IS NULL");
    spent_ = Prepare("SELECT COUNT(*) FROM spent_tokens WHERE token = ?");
    add_replay_ = Prepare(
        "INSERT OR IGNORE INTO replays(token, expires, seed, body, uploaded) "
        "VALUES(?, ?, ?, ?, ?)");
    // Takes the oldest submitted pending replay whose lease has lapsed (lease_until <= now, where
    // 0 means never leased), ordered by submitted then token, and stamps the new lease on it. The
    // same step returns the replay's fields.
    take_ = Prepare(
        "UPDATE replays SET lease_until = ? WHERE token = ("
        "  SELECT token FROM replays WHERE submitted IS NOT NULL AND state = 0 AND lease_until <= ?"
        "  ORDER BY submitted, token LIMIT 1) "
        "RETURNING token, seed, body, type, name, score, network, submitted");
    // retry_at is stored as lease_until, so a replay settled back to state 0 is not taken again
    // before retry_at.
    settle_ = Prepare("UPDATE replays SET state = ?, reason = ?, lease_until = ? WHERE token = ?");
    // Counts replays with the same seed whose rowid is lower, meaning they arrived first. A token
    // with no replay makes the join empty, so the count is 0.
    seed_before_ = Prepare(
        "SELECT COUNT(*) FROM replays AS other, replays AS mine WHERE mine.token = ? AND "
        "other.seed = ? AND other.rowid < mine.rowid");
    count_ = Prepare("SELECT COUNT(*) FROM scores");
    forget_ = Prepare("DELETE FROM spent_tokens WHERE expires < ?");
    // Only replays never matched by a submission are dropped, and only after their token has
    // expired.
    forget_replays_ = Prepare("DELETE FROM replays WHERE submitted IS NULL AND expires < ?");
    remove_name_ = Prepare("DELETE FROM scores WHERE name = ?");
    remove_network_ = Prepare("DELETE FROM scores WHERE network = ?");
  } catch (const std::exception& e) {
    const std::string why = e.what();
    // The destructor does not run for a constructor that throws, so Close releases the statements
    // and the handle here.
    Close();
    throw std::runtime_error("cannot prepare " + path + ": " + why);
  }
}

ScoreStore::~ScoreStore() { Close(); }

// Every statement is finalized before the handle, because sqlite3_close refuses to close a
// connection that still has unfinalized statements. The pointers are nulled, and closing a null
// handle does nothing, so a second Close is harmless.
void ScoreStore::Close() {
  for (sqlite3_stmt** stmt :
       {&begin_, &commit_, &rollback_, &spend_, &insert_, &queue_, &spent_, &add_replay_, &take_,
        &settle_, &settle_scores_, &prune_, &seed_before_, &verified_replay_, &best_, &count_,
        &forget_, &forget_replays_, &remove_name_, &remove_network_}) {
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

// Runs one or more statements. On error it rolls back any open transaction before throwing, which
// is how a failed step in the constructor or in PurgeRejected undoes the steps before it.
void ScoreStore::Exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) == SQLITE_OK) return;
  const std::string why = error ? error : sqlite3_errmsg(db_);
  sqlite3_free(error);
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  throw std::runtime_error(why);
}

std::int64_t ScoreStore::Number(const char* sql, std::string_view text) {
  sqlite3_stmt* stmt = Prepare(sql);
  if (!text.empty())
    sqlite3_bind_text(stmt, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  const bool row = sqlite3_step(stmt) == SQLITE_ROW;
  const std::int64_t value = row ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  return value;
}

bool ScoreStore::HasTable(std::string_view table) {
  return Number("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", table) > 0;
}

bool ScoreStore::HasColumn(std::string_view table, std::string_view column) {
  return Number(
             ("SELECT COUNT(*) FROM pragma_table_info('" + std::string(table) + "') WHERE name = ?")
                 .c_str(),
             column) > 0;
}

int ScoreStore::UserVersion() { return static_cast<int>(Number("PRAGMA user_version", {})); }

// Begins, runs work, commits and returns work's result, so work must return a value (SettleReplay
// returns true for this). Any throw, including a failed commit, leads to a rollback if a
// transaction is still open, and the exception is rethrown.
template <typename Work>
auto ScoreStore::Transaction(Work work) -> decltype(work()) {
  {
    Use use(begin_);
    if (sqlite3_step(begin_) != SQLITE_DONE) Fail("begin");
  }
  try {
    auto result = work();
    Use use(commit_);
    if (sqlite3_step(commit_) != SQLITE_DONE) Fail("commit");
    return result;
  } catch (...) {
    // A failed step or COMMIT may already have ended the transaction; autocommit being off shows a
    // rollback is still due.
    if (!sqlite3_get_autocommit(db_)) {
      Use use(rollback_);
      sqlite3_step(rollback_);
    }
    throw;
  }
}

WorldStore::Spend ScoreStore::AddWithToken(const Submission& s, std::string_view network,
                                           std::string_view token, std::int64_t token_expires,
                                           std::int64_t created) {
  // Spending the token, keeping the score and queuing its replay share one transaction, so none of
  // them is ever stored without the others.
  std::lock_guard lock(mutex_);
  return Transaction([&] {
    Use spend(spend_);
    sqlite3_bind_text(spend_, 1, token.data(), static_cast<int>(token.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(spend_, 2, token_expires);
    if (sqlite3_step(spend_) != SQLITE_DONE) Fail("spend");
    // No row changed: the token was already spent, and nothing else is written.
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
      sqlite3_bind_text(insert_, 7, network.data(), static_cast<int>(network.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_text(insert_, 8, token.data(), static_cast<int>(token.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert_) != SQLITE_DONE) Fail("insert");
      // Only a kept score has its replay verified.
      const bool kept = sqlite3_changes(db_) > 0;
      // Bound even when it will not run; Use resets and clears it either way. A score that is not
      // kept leaves its replay unsubmitted. For example, if the name and network hold a verified
      // 500, a new 500 fails kKeep's score >= ?3 test, so its replay only waits until
      // ForgetSpentTokens drops it.
      Use queue(queue_);
      sqlite3_bind_int64(queue_, 1, created);
      sqlite3_bind_int(queue_, 2, s.type);
      sqlite3_bind_blob(queue_, 3, s.name.data(), static_cast<int>(s.name.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(queue_, 4, s.score);
      sqlite3_bind_text(queue_, 5, network.data(), static_cast<int>(network.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_text(queue_, 6, token.data(), static_cast<int>(token.size()), SQLITE_TRANSIENT);
      if (kept && sqlite3_step(queue_) != SQLITE_DONE) Fail("queue replay");
    }
    // A spent token changed nothing: committing it is as good as rolling it back.
    return replayed ? Spend::Replayed : Spend::Stored;
  });
}

// Spent when the token's submission already came, Taken when a replay for the token is already
// stored (OR IGNORE changed nothing), otherwise Stored.
WorldStore::Upload ScoreStore::AddReplay(std::string_view token, std::int64_t token_expires,
                                         std::uint64_t seed, std::string_view replay,
                                         std::int64_t uploaded) {
  std::lock_guard lock(mutex_);
  return Transaction([&] {
    Upload result = Upload::Stored;
    {
      Use spent(spent_);
      sqlite3_bind_text(spent_, 1, token.data(), static_cast<int>(token.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(spent_) != SQLITE_ROW) Fail("look up token");
      if (sqlite3_column_int64(spent_, 0) > 0) result = Upload::Spent;
    }
    if (result == Upload::Stored) {
      Use add(add_replay_);
      sqlite3_bind_text(add_replay_, 1, token.data(), static_cast<int>(token.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(add_replay_, 2, token_expires);
      sqlite3_bind_int64(add_replay_, 3, static_cast<std::int64_t>(seed));
      sqlite3_bind_blob(add_replay_, 4, replay.data(), static_cast<int>(replay.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(add_replay_, 5, uploaded);
      if (sqlite3_step(add_replay_) != SQLITE_DONE) Fail("add replay");
      if (sqlite3_changes(db_) == 0) result = Upload::Taken;
    }
    return result;
  });
}

std::optional<QueuedReplay> ScoreStore::TakeReplay(std::int64_t now, std::int64_t lease_until) {
  std::lock_guard lock(mutex_);
  // One statement: SQLite takes the file's write lock for it, so two verifiers never take the
  // same row.
  Use use(take_);
  sqlite3_bind_int64(take_, 1, lease_until);
  sqlite3_bind_int64(take_, 2, now);
  const int rc = sqlite3_step(take_);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) Fail("take replay");
  QueuedReplay q;
  q.token = Column(take_, 0);
  q.seed = static_cast<std::uint64_t>(sqlite3_column_int64(take_, 1));
  q.body = Column(take_, 2);
  q.type = sqlite3_column_int(take_, 3);
  q.name = Column(take_, 4);
  // The score comes back as int64 and is narrowed to 32 bits, the width StoredScore and
  // QueuedReplay use.
  q.score = static_cast<std::uint32_t>(sqlite3_column_int64(take_, 5));
  q.network = Column(take_, 6);
  q.submitted = sqlite3_column_int64(take_, 7);
  // At most one row comes back because of LIMIT 1; stepping to DONE runs the statement to its end
  // before Use resets it.
  if (sqlite3_step(take_) != SQLITE_DONE) Fail("take replay");
  return q;
}

// Marks the replay and its score with the verdict, then prunes, all in one transaction, so the
// table never shows a verdict without its pruning.
void ScoreStore::SettleReplay(std::string_view token, ReplayState state, std::string_view reason,
                              std::int64_t retry_at) {
  std::lock_guard lock(mutex_);
  Transaction([&] {
    {
      Use use(settle_);
      sqlite3_bind_int(settle_, 1, static_cast<int>(state));
      sqlite3_bind_text(settle_, 2, reason.data(), static_cast<int>(reason.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(settle_, 3, retry_at);
      sqlite3_bind_text(settle_, 4, token.data(), static_cast<int>(token.size()),
                        SQLITE_TRANSIENT);
      if (sqlite3_step(settle_) != SQLITE_DONE) Fail("settle replay");
    }
    {
      Use use(settle_scores_);
      sqlite3_bind_int(settle_scores_, 1, static_cast<int>(state));
      sqlite3_bind_text(settle_scores_, 2, token.data(), static_cast<int>(token.size()),
                        SQLITE_TRANSIENT);
      if (sqlite3_step(settle_scores_) != SQLITE_DONE) Fail("settle score");
    }
    {
      // Pruning covers the score's whole name and network and removes rows beaten by any verified
      // row there. For example, with a verified 500 made at time 10, a pending 400 and a 500 made
      // at time 12 go, while a pending 600 stays. Rejected rows are never pruned.
      Use use(prune_);
      sqlite3_bind_text(prune_, 1, token.data(), static_cast<int>(token.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(prune_) != SQLITE_DONE) Fail("prune scores");
    }
    return true;
  });
}

// Returns a body only when the row's score is verified and a replay is joined to it; an unknown
// id, an unverified score or a missing replay all give nullopt.
std::optional<std::string> ScoreStore::VerifiedReplay(std::int64_t row) {
  std::lock_guard lock(mutex_);
  Use use(verified_replay_);
  sqlite3_bind_int64(verified_replay_, 1, row);
  const int rc = sqlite3_step(verified_replay_);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) Fail("read replay");
  return Column(verified_replay_, 0);
}

// A single statement, so SQLite runs it in a transaction of its own, and the change count covers
// exactly the replays it matched.
std::int64_t ScoreStore::Reverify() {
  std::lock_guard lock(mutex_);
  // Rows keep their mark until the new verdict.
  Exec(kReverify);
  return sqlite3_changes(db_);
}

// The count covers removed scores only; the replays deleted with them are not counted.
std::int64_t ScoreStore::PurgeRejected() {
  std::lock_guard lock(mutex_);
  Exec("BEGIN IMMEDIATE");
  Exec("DELETE FROM scores WHERE state = 2");
  const std::int64_t purged = sqlite3_changes(db_);
  Exec("DELETE FROM replays WHERE state = 2");
  Exec("COMMIT");
  return purged;
}

bool ScoreStore::SeedStoredBefore(std::uint64_t seed, std::string_view token) {
  std::lock_guard lock(mutex_);
  Use use(seed_before_);
  sqlite3_bind_text(seed_before_, 1, token.data(), static_cast<int>(token.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int64(seed_before_, 2, static_cast<std::int64_t>(seed));
  if (sqlite3_step(seed_before_) != SQLITE_ROW) Fail("look up seed");
  return sqlite3_column_int64(seed_before_, 0) > 0;
}

// Follows kBest. With a verified 500 and pending rows of 600 and 400 under one name and network,
// it lists the 500 and the 600; with verified_only, it lists the 500 alone.
std::vector<StoredScore> ScoreStore::Best(int type, int limit, bool verified_only) {
  std::lock_guard lock(mutex_);
  Use use(best_);
  sqlite3_bind_int(best_, 1, type);
  sqlite3_bind_int(best_, 2, verified_only ? 1 : 0);
  // SQLite reads a negative LIMIT as no limit.
  sqlite3_bind_int(best_, 3, limit);
  std::vector<StoredScore> rows;
  int rc;
  while ((rc = sqlite3_step(best_)) == SQLITE_ROW) {
    StoredScore row;
    row.name = Column(best_, 0);
    row.score = static_cast<std::uint32_t>(sqlite3_column_int64(best_, 1));
    row.add = Column(best_, 2);
    row.created = sqlite3_column_int64(best_, 3);
    row.verified = sqlite3_column_int(best_, 4) == 1;
    row.id = sqlite3_column_int64(best_, 5);
    rows.push_back(std::move(row));
  }
  // A step that ends in anything but DONE throws, and the rows read so far are dropped.
  if (rc != SQLITE_DONE) Fail("select");
  return rows;
}

// Counts every row, whatever its state.
std::int64_t ScoreStore::Count() {
  std::lock_guard lock(mutex_);
  Use use(count_);
  if (sqlite3_step(count_) != SQLITE_ROW) Fail("count");
  return sqlite3_column_int64(count_, 0);
}

// Spent tokens stay kTokenSkewMargin past their expiry, while waiting replays go as soon as theirs
// passes. For example, if the margin were 60, a token expiring at 1000 would be forgotten only
// when now passes 1060. The two deletes run as separate statements.
void ScoreStore::ForgetSpentTokens(std::int64_t now) {
  std::lock_guard lock(mutex_);
  Use use(forget_);
  sqlite3_bind_int64(forget_, 1, now - kTokenSkewMargin);
  if (sqlite3_step(forget_) != SQLITE_DONE) Fail("forget tokens");
  Use replays(forget_replays_);
  sqlite3_bind_int64(forget_replays_, 1, now);
  if (sqlite3_step(forget_replays_) != SQLITE_DONE) Fail("forget replays");
}

// The flag picks the binding type because SQLite never finds a BLOB equal to a TEXT value. Names
// are stored as blobs and networks as text, so a mismatched binding would match no row. Only
// scores rows are deleted.
std::int64_t ScoreStore::Remove(sqlite3_stmt* stmt, std::string_view value, bool blob) {
  std::lock_guard lock(mutex_);
  Use use(stmt);
  if (blob) {
    sqlite3_bind_blob(stmt, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_text(stmt, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  if (sqlite3_step(stmt) != SQLITE_DONE) Fail("remove");
  return sqlite3_changes(db_);
}

std::int64_t ScoreStore::RemoveName(std::string_view name) {
  return Remove(remove_name_, name, true);
}

std::int64_t ScoreStore::RemoveNetwork(std::string_view network) {
  return Remove(remove_network_, network, false);
}

namespace {

// The same file, by device and inode.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Refuses a destination that would replace the live database or one of its companions.
void RefuseLiveTarget(const std::string& db, const std::string& destination) {
  // A destination that does not exist yet cannot be the live file. Comparing device and inode also
  // catches a hard link or another path to the same file.
  struct stat target {};
  if (::stat(destination.c_str(), &target) != 0) return;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat live {};
    if (::stat((db + suffix).c_str(), &live) == 0 && SameFile(live, target))
      throw std::runtime_error(destination + " is the live database" +
                               (*suffix ? std::string(" (its ") + (suffix + 1) + " file)" : ""));
  }
}

// A new, empty file beside `destination`, made by this call: O_EXCL and O_NOFOLLOW, so nothing
// that stood at the name before (a link above all) is written through.
int CreateTemp(const std::string& destination, std::string& name) {
  // Up to 16 random names are tried; only EEXIST, a name already taken, moves on to the next try.
  for (int tries = 0; tries < 16; ++tries) {
    std::uint32_t salt = 0;
    RandomBytes(reinterpret_cast<std::uint8_t*>(&salt), sizeof salt);
    const std::string candidate =
        destination + ".part." + std::to_string(::getpid()) + "." + std::to_string(salt);
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      name = candidate;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  // Reports errno from the last failed open.
  throw std::runtime_error("cannot create a temporary file beside " + destination + ": " +
                           std::strerror(errno));
}

}  // namespace

// Refuses a live target, opens the source read-only, creates the temporary file, copies every page
// into it, syncs it and renames it over the destination. The temporary file sits in the
// destination's directory, so on POSIX the rename replaces the destination in one step, leaving
// either the old file or a whole copy there.
void BackupSqlite(const std::string& db, const std::string& destination) {
  RefuseLiveTarget(db, destination);
  // Read-only, and without CREATE: a mistyped path must fail, not back up an empty new file.
  sqlite3* source = Open(db, SQLITE_OPEN_READONLY);
  // From here on, failures are caught into error so that the descriptor, both handles and the
  // temporary file are released before the exception leaves.
  std::string temp;
  int temp_fd = -1;
  sqlite3* copy = nullptr;
  std::string error;
  try {
    temp_fd = CreateTemp(destination, temp);
    // NOFOLLOW makes SQLite refuse to open the path if a symbolic link now stands there.
    copy = Open(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
    struct stat made {
    }, opened{};
    // The file SQLite opened by name must be the one CreateTemp made, by device and inode.
    if (::fstat(temp_fd, &made) != 0 || ::lstat(temp.c_str(), &opened) != 0 ||
        !SameFile(made, opened))
      throw std::runtime_error(temp + " was replaced while the copy began");
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
    if (!backup) throw std::runtime_error(sqlite3_errmsg(copy));
    // All pages in one step: the copy is one read transaction, which in WAL mode never holds
    // up the servers' writes.
    int rc;
    // Up to 101 steps with a 50 ms pause between them, so about 5 seconds of busy or locked
    // results before giving up.
    for (int tries = 0;; ++tries) {
      rc = sqlite3_backup_step(backup, -1);
      if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || tries == 100) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Finishing releases the backup object whatever happened; rc still holds the last step's
    // result.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errstr(rc));
    // SQLite's handle is closed before the fsync, which goes through the descriptor kept from
    // CreateTemp on the same file.
    if (sqlite3_close(copy) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(copy));
    copy = nullptr;
    if (::fsync(temp_fd) != 0 || ::lstat(temp.c_str(), &opened) != 0 || !SameFile(made, opened))
      throw std::runtime_error(temp + " was replaced during the copy");
    if (std::rename(temp.c_str(), destination.c_str()) != 0) {
      throw std::runtime_error("cannot rename " + temp + " to " + destination);
    }
    // An empty temp marks success, so the cleanup below does not delete the file now standing at
    // the destination.
    temp.clear();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (temp_fd >= 0) ::close(temp_fd);
  // Closes the copy only if a failure left it open; closing a null handle does nothing.
  sqlite3_close(copy);
  sqlite3_close(source);
  if (!error.empty()) {
    // On failure the temporary file is removed and the error is thrown again with the database
    // path.
    if (!temp.empty()) std::remove(temp.c_str());
    throw std::runtime_error("backup of " + db + " failed: " + error);
  }
}

}  // namespace world
