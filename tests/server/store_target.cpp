#include "store_target.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace kvtest {
namespace {

const char* PostgresUrl() { return std::getenv("KV_TEST_POSTGRES_URL"); }

void Admin(const std::string& sql) {
  PGconn* conn = PQconnectdb(PostgresUrl());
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
  schema_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  Admin("CREATE SCHEMA " + schema_);
  const std::string base = PostgresUrl();
  db_ = base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
        schema_;
}

StoreTarget::~StoreTarget() {
  if (schema_.empty()) return;
  try {
    Admin("DROP SCHEMA " + schema_ + " CASCADE");
  } catch (const std::exception&) {
    // The scratch server goes away with the run anyway.
  }
}

}  // namespace kvtest
