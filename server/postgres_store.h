// The world table in PostgreSQL, shared by every server pointed at the same database. Prepared
// statements only; names and notes are stored as the bytes the game sent.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/world_store.h"

namespace world {

class PostgresStore : public WorldStore {
 public:
  // `url` is a libpq connection URI; the usual PG* variables and ~/.pgpass fill what it leaves
  // out. Connects once, creating the tables when missing; throws std::runtime_error when it
  // cannot. Up to `connections` are opened as the worker threads need them.
  explicit PostgresStore(std::string url, std::size_t connections = 8);
  ~PostgresStore() override;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  Spend AddWithToken(const Submission& submission, std::string_view network, std::string_view token,
                     std::int64_t token_expires, std::int64_t created) override;
  Upload AddReplay(std::string_view token, std::int64_t token_expires, std::uint64_t seed,
                   std::string_view replay, std::int64_t uploaded) override;
  std::optional<QueuedReplay> TakeReplay(std::int64_t now, std::int64_t lease_until) override;
  void SettleReplay(std::string_view token, ReplayState state, std::string_view reason,
                    std::int64_t retry_at) override;
  bool SeedStoredBefore(std::uint64_t seed, std::string_view token) override;
  std::optional<std::string> VerifiedReplay(std::int64_t row) override;
  std::int64_t Reverify() override;
  std::int64_t PurgeRejected() override;
  std::vector<StoredScore> Best(int type, int limit, bool verified_only = false) override;
  std::int64_t Count() override;
  void ForgetSpentTokens(std::int64_t now) override;
  std::int64_t RemoveName(std::string_view name) override;
  std::int64_t RemoveNetwork(std::string_view network) override;

  class Connection;

 private:
  class Lease;

  std::string url_;
  std::size_t max_connections_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
};

// The connection address without its password, for messages.
std::string RedactPostgresUrl(const std::string& url);

}  // namespace world
