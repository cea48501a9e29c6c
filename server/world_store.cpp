/*
 * Chooses the store from the database string: PostgreSQL for an address that starts with either
 * scheme prefix, and otherwise a SQLite file opened as ScoreStore.
 */
#include "server/world_store.h"

#include "server/postgres_store.h"
#include "server/score_store.h"

namespace world {

bool IsPostgresUrl(std::string_view db) {
  return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

std::unique_ptr<WorldStore> OpenWorldStore(const std::string& db) {
  if (IsPostgresUrl(db)) return std::make_unique<PostgresStore>(db);
  return std::make_unique<ScoreStore>(db);
}

std::string DescribeDb(const std::string& db) {
  return IsPostgresUrl(db) ? RedactPostgresUrl(db) : db;
}

}  // namespace world
