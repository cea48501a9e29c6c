// Where the world table and the spent tokens live: a SQLite file on one machine, or a
// PostgreSQL database that several servers share. Both answer alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/submission.h"

namespace world {

struct StoredScore {
  std::string name;  // code page 1251, as sent
  std::uint32_t score = 0;
  std::string add;           // code page 1251, as sent
  std::int64_t created = 0;  // Unix seconds
};

// Every call may come from any worker thread. Failures throw std::runtime_error.
class WorldStore {
 public:
  virtual ~WorldStore() = default;

  enum class Spend { Stored, Replayed };
  // Marks the token spent and stores the score, both or neither; Replayed (and nothing
  // stored) when any server already spent that token.
  virtual Spend AddWithToken(const Submission& submission, std::string_view token,
                             std::int64_t token_expires, std::int64_t created) = 0;
  // Highest first; equal scores in the order they arrived.
  virtual std::vector<StoredScore> Best(int type, int limit) = 0;
  virtual std::int64_t Count() = 0;
  // Forgets spent tokens that expired before `now`: nobody can use those again anyway.
  virtual void ForgetExpiredTokens(std::int64_t now) = 0;
};

// "postgresql://…" or "postgres://…" opens PostgreSQL; anything else is a SQLite file path.
bool IsPostgresUrl(std::string_view db);
std::unique_ptr<WorldStore> OpenWorldStore(const std::string& db);
// The database for messages: a PostgreSQL address without its password.
std::string DescribeDb(const std::string& db);

}  // namespace world
