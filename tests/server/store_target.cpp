/*
 * Gives each test a store of its own. It is either a SQLite file in the test's folder or a fresh
 * PostgreSQL schema named from the process id and a counter, reached through a URL that sets
 * search_path to it. Exec and Number open a new connection for each call, and the destructor drops
 * the schema with all it holds.
 */
#include "store_target.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace kvtest {
namespace {

const char* PostgresUrl() { return std::getenv("KV_TEST_POSTGRES_URL"); }

// Each statement gets its own connection. Only PGRES_COMMAND_OK counts as success, so a statement
// that returns rows throws.
void Admin(const std::string& sql, const char* url = PostgresUrl()) {
  PGconn* conn = PQconnectdb(url);
  if (PQstatus(conn) != CONNECTION_OK) {
    const std::string why = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("test database: " + why);
  }
  PGresult* res = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
  const std::string why = PQresultErrorMessage(res);
  PQclear(res);
  PQfinish(conn);
  if (!ok) throw std::runtime_error("test database: " + why);
}

}  // namespace

std::vector<std::string> StoreKinds() {
  std::vector<std::string> kinds{"sqlite"};
  if (PostgresUrl()) kinds.push_back("postgresql");
  return kinds;
}

StoreTarget::StoreTarget(const std::string& kind, const std::string& dir) {
  if (kind == "sqlite") {
    db_ = dir + "/world.db";
    return;
  }
  static std::atomic<int> counter{0};
  // The pid keeps parallel test processes apart, and the counter keeps stores of one process
  // apart: t4242_0, then t4242_1.
  schema_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  Admin("CREATE SCHEMA " + schema_);
  const std::string base = PostgresUrl();
  // %3D is an escaped "=", so the URL ends in options=-csearch_path%3Dt4242_0. It is joined with
  // "&" when the base URL already has a query.
  db_ = base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
        schema_;
}

void StoreTarget::Exec(const std::string& sql) const {
  if (!schema_.empty()) return Admin(sql, db_.c_str());
  sqlite3* db = nullptr;
  char* error = nullptr;
  const bool ok = sqlite3_open(db_.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
  // The library's error text comes first, then the connection's. A null handle means sqlite3_open
  // could not allocate one.
  const std::string why = error ? error : db ? sqlite3_errmsg(db) : "no memory";
  sqlite3_free(error);
  sqlite3_close(db);
  if (!ok) throw std::runtime_error("test database: " + why);
}

std::int64_t StoreTarget::Number(const std::string& sql) const {
  if (!schema_.empty()) {
    PGconn* conn = PQconnectdb(db_.c_str());
    PGresult* res = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1;
    // -1 stands for failure or for any answer other than exactly one row, and only the first
    // column is read.
    const std::int64_t value = ok ? std::atoll(PQgetvalue(res, 0, 0)) : -1;
    PQclear(res);
    PQfinish(conn);
    return value;
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  std::int64_t value = -1;
  if (sqlite3_open(db_.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    value = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

StoreTarget::~StoreTarget() {
  if (schema_.empty()) return;
  // A destructor must not throw, so a failed drop is swallowed.
  try {
    Admin("DROP SCHEMA " + schema_ + " CASCADE");
  } catch (const std::exception&) {
    // The scratch server goes away with the run anyway.
  }
}

}  // namespace kvtest
