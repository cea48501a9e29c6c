// Where the world table and the spent tokens live: a SQLite file on one machine, or a
// PostgreSQL database that several servers share. Both answer alike.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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
  bool verified = false;     // its replay was played to this score
  std::int64_t id = 0;       // names the row, for its replay's download
};

// A replay whose submission has come, as a verifier takes it: the score and name are the
// submission's.
struct QueuedReplay {
  std::string token;
  std::uint64_t seed = 0;
  std::string body;
  int type = 0;
  std::string name;  // code page 1251, as sent
  std::uint32_t score = 0;
  std::string network;
  std::int64_t submitted = 0;
};

enum class ReplayState { kPending = 0, kVerified = 1, kRejected = 2 };

// Spent tokens are kept this long past their expiry: a server whose clock is behind by less
// still finds them spent.
inline constexpr std::int64_t kTokenSkewMargin = 24 * 3600;

// Every call may come from any worker thread. Failures throw std::runtime_error.
//
// The table keeps rows per name and network (an IPv4 /24 or an IPv6 /48; never an address): a
// submission is kept unless that player has a verified score as high, and waits for its replay
// to be verified or rejected; once one is verified, the rows it beats go. Databases made before
// the table kept networks are brought to this form when first opened: their rows count as one
// network, each name keeps its best, and the rows it replaces move to the table
// superseded_scores.
class WorldStore {
 public:
  virtual ~WorldStore() = default;

  enum class Spend { Stored, Replayed };
  // Marks the token spent and keeps the score unless its name and network hold a verified one
  // as high, both or neither, and queues the token's replay (if one came) with a kept score;
  // Replayed (and nothing changed) when any server already spent that token.
  virtual Spend AddWithToken(const Submission& submission, std::string_view network,
                             std::string_view token, std::int64_t token_expires,
                             std::int64_t created) = 0;
  enum class Upload { Stored, Taken, Spent };
  // Keeps the replay uploaded under a token that is not spent yet: Taken (and nothing changed)
  // when the token has a replay already, Spent when its submission came first. It waits for its
  // submission, which queues it for verification with the submission's name, score and network;
  // without one it goes when the token expires.
  virtual Upload AddReplay(std::string_view token, std::int64_t token_expires, std::uint64_t seed,
                           std::string_view replay, std::int64_t uploaded) = 0;
  // The verifiers' queue, shared by any number of them on any number of machines: the replay
  // submitted first that is pending and held by nobody, now held until `lease_until`. A
  // verifier that stops holding one (it died, or it ran out of time) lets it go back to the
  // queue when the lease ends.
  virtual std::optional<QueuedReplay> TakeReplay(std::int64_t now, std::int64_t lease_until) = 0;
  // The verdict on a replay: verified or rejected (with the reason), or pending again from
  // `retry_at` on.
  virtual void SettleReplay(std::string_view token, ReplayState state, std::string_view reason,
                            std::int64_t retry_at) = 0;
  // Whether a replay with this seed was uploaded before the one under `token`.
  virtual bool SeedStoredBefore(std::uint64_t seed, std::string_view token) = 0;
  // The replay of a verified row, for anyone to watch; nullopt for any other row.
  virtual std::optional<std::string> VerifiedReplay(std::int64_t row) = 0;
  // The operator's second look: every settled replay back in the queue, its row pending again.
  // Returns how many were queued.
  virtual std::int64_t Reverify() = 0;
  // The operator's clean-up: rejected rows and their replays go. Returns how many rows went.
  virtual std::int64_t PurgeRejected() = 0;
  // Highest first; equal scores in the order they were reached. Of each name and network the
  // best verified row, and the best pending row if it is higher; rejected rows never. With
  // `verified_only`, verified rows alone.
  virtual std::vector<StoredScore> Best(int type, int limit, bool verified_only = false) = 0;
  virtual std::int64_t Count() = 0;
  // Forgets spent tokens that expired more than kTokenSkewMargin before `now`, and the replays
  // whose token expired before `now` without a submission.
  virtual void ForgetSpentTokens(std::int64_t now) = 0;
  // The operator's clean-up: every row of a name (code page 1251), or from a network as
  // NetworkOf writes it. Returns how many rows went.
  virtual std::int64_t RemoveName(std::string_view name) = 0;
  virtual std::int64_t RemoveNetwork(std::string_view network) = 0;
};

// "postgresql://…" or "postgres://…" opens PostgreSQL; anything else is a SQLite file path.
bool IsPostgresUrl(std::string_view db);
std::unique_ptr<WorldStore> OpenWorldStore(const std::string& db);
// The database for messages: a PostgreSQL address without its password.
std::string DescribeDb(const std::string& db);

}  // namespace world
