/*
 * Routes each request the HTTP listener hands over. On the version path, GET or HEAD issues a
 * signed token, takes a score submission or renders the table page, chosen by which one of
 * "version", "hs" or "show" is present. The replay path takes POST uploads and GET or HEAD
 * downloads. Submissions and uploads pass per-address and per-network rate limits first, then the
 * TokenSigner's check of signature and expiry, and then the store, which alone knows whether a
 * token was spent. Clearing old spent tokens rides along on those requests, at most once per
 * kForgetEvery seconds across all threads, through an atomic deadline.
 */
#include "server/world_server.h"

#include <chrono>
#include <ctime>
#include <span>

#include "codecs/replay.h"
#include "server/world_page.h"

namespace world {
namespace {

// How often spent tokens past their keeping time are cleared out of the store.
constexpr std::int64_t kForgetEvery = 60;

constexpr const char* kPath = "/cgi/version.pl";
// Where the game uploads a game's replay before its submission, under the same token.
constexpr const char* kReplayPath = "/cgi/replay";

// The tests run in this order, so a request carrying both "version" and "hs" is logged as
// "version", although Answer refuses it with 400.
const char* Kind(const HttpRequest& req) {
  if (req.path == kReplayPath) return "replay";
  if (req.Has("version")) return "version";
  if (req.Has("hs")) return "submit";
  if (req.Has("show")) return "show";
  return "-";
}

// Wall-clock Unix seconds: the same scale as a token's issue and expiry times.
std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

TrustedProxies Proxies(const std::vector<std::string>& addresses) {
  TrustedProxies proxies;
  for (const auto& a : addresses) proxies.Add(a);
  return proxies;
}

std::string KeyFileFor(const WorldServerOptions& o) {
  return o.key_file.empty() ? DefaultKeyFile(o.db_path) : o.key_file;
}

// Replays are the one request whose body is larger than a few lines.
HttpLimits WithUploads(HttpLimits limits) {
  // Works on a copy, so the caller's options keep their own limits; only the replay path is named
  // as the upload path.
  limits.upload_path = kReplayPath;
  return limits;
}

}  // namespace

// "scores.db" gives "scores.db.key". A PostgreSQL address is no file path, so it gets a fixed name
// relative to the working folder.
std::string DefaultKeyFile(const std::string& db) {
  return IsPostgresUrl(db) ? "klevaria-world.key" : db + ".key";
}

// Members are built in declaration order, so http_ comes last and its callbacks, which use `this`,
// find proxies_, store_ and the limiters ready. The upload limiters take the same hourly counts as
// the submission limiters but keep their own counts.
WorldServer::WorldServer(WorldServerOptions options)
    : options_(std::move(options)),
      store_(OpenWorldStore(options_.db_path)),
      tokens_(LoadOrCreateTokenKey(KeyFileFor(options_))),
      proxies_(Proxies(options_.trusted_proxies)),
      limiter_(options_.submissions_per_hour, std::chrono::hours(1)),
      network_limiter_(options_.network_submissions_per_hour, std::chrono::hours(1), 1 << 15,
                       RateLimiter::Tier::kNetwork),
      upload_limiter_(options_.submissions_per_hour, std::chrono::hours(1)),
      upload_network_limiter_(options_.network_submissions_per_hour, std::chrono::hours(1),
                              1 << 15, RateLimiter::Tier::kNetwork),
      log_(options_.log),
      http_(
          WithUploads(options_.http), proxies_,
          [this](const HttpRequest& req, HttpResponse& res) { Serve(req, res); },
          // Submissions, uploads and pages wait on the store; version checks never do.
          [](const HttpRequest& req) {
            return req.path == kReplayPath || req.Has("hs") || req.Has("show");
          }) {}

// Port 0 lets the system choose; Port() then reports the one actually bound.
int WorldServer::BindToAnyPort(const std::string& host) {
  return http_.Bind(host, 0) ? http_.Port() : -1;
}

bool WorldServer::Bind(const std::string& host, int port) { return http_.Bind(host, port); }

bool WorldServer::Run() { return http_.Run(); }

void WorldServer::Stop() { http_.Stop(); }

// Only the replay path accepts POST; any path other than the two known ones gets 404. Every
// outcome, including 404 and 405, is logged after the response is set.
void WorldServer::Serve(const HttpRequest& req, HttpResponse& res) {
  if (req.path == kReplayPath) {
    if (req.method != "POST" && req.method != "GET" && req.method != "HEAD") {
      res.Set(405, "method not allowed\n");
    } else {
      Answer(req, res);
    }
  } else if (req.path != kPath) {
    res.Set(404, "not found\n");
  } else if (req.method != "GET" && req.method != "HEAD") {
    res.Set(405, "method not allowed\n");
  } else {
    Answer(req, res);
  }
  Log(req, res);
}

// Called directly, this skips Serve's path and method checks. Any path other than the replay path
// is then handled as the version path.
void WorldServer::Answer(const HttpRequest& req, HttpResponse& res) {
  if (req.Param("prg") != "Klevaria") return res.Set(400, "unknown program\n");
  if (req.path == kReplayPath) return req.method == "POST" ? Upload(req, res) : Download(req, res);
  // The presence flags are summed, so exactly one must be set; "version&show" gives 2 and is
  // refused.
  const int kinds = req.Has("version") + req.Has("hs") + req.Has("show");
  if (kinds != 1) return res.Set(400, "unknown request\n");
  if (req.Has("version")) return Version(res);
  if (req.Has("hs")) return Submit(req, res);
  return Show(req, res);
}

// The same lifetime is reported to the game and signed into the token. With the default of 600
// seconds the reply reads "OK|1|Klevaria|600|" followed by the 48-character token and a closing
// "|".
void WorldServer::Version(HttpResponse& res) {
  const auto ttl = options_.token_ttl.count();
  // The game takes the fifth "|"-field as the token, counting "OK" as the first.
  res.Set(200, "OK|1|Klevaria|" + std::to_string(ttl) + "|" + tokens_.Issue(Now(), ttl) + "|");
}

// The rate limits are checked before anything is parsed. The token is checked next, and the store
// is consulted only for a token that passes.
void WorldServer::Submit(const HttpRequest& req, HttpResponse& res) {
  const std::string client = RequestClient(req, proxies_);
  if (!limiter_.Allow(client) || !network_limiter_.Allow(client))
    return res.Set(429, "too many submissions\n");
  if (req.Count("inf") != 1) return res.Set(400, "missing inf\n");
  const SubmissionOrError parsed = DecodeSubmission(req.Param("inf"));
  if (!parsed.error.empty()) return res.Set(400, parsed.error + "\n");
  const std::int64_t now = Now();
  // Check proves only the signature and the expiry. A token already spent comes back from the
  // store as Replayed and gets the same 403 as a forged one. The expiry goes to the store so it
  // can keep the spent mark for as long as it is needed.
  const auto token = tokens_.Check(parsed.submission.token, now);
  if (!token) return res.Set(403, "token refused\n");
  ForgetSpentTokensNow(now);
  try {
    if (store_->AddWithToken(parsed.submission, NetworkOf(client), parsed.submission.token,
                             token->expires, now) == WorldStore::Spend::Replayed) {
      return res.Set(403, "token refused\n");
    }
  } catch (const std::exception& e) {
    log_.Write(std::string("store failed: ") + e.what());
    return res.Set(500, "not stored\n");
  }
  res.Set(200, "OK\n");
}

// The token comes in the "tk" parameter. The body must parse as a replay; only its seed is taken
// out, and the raw body is what gets stored.
void WorldServer::Upload(const HttpRequest& req, HttpResponse& res) {
  const std::string client = RequestClient(req, proxies_);
  if (!upload_limiter_.Allow(client) || !upload_network_limiter_.Allow(client))
    return res.Set(429, "too many uploads\n");
  if (req.Count("tk") != 1) return res.Set(400, "missing tk\n");
  const std::int64_t now = Now();
  const auto token = tokens_.Check(req.Param("tk"), now);
  if (!token) return res.Set(403, "token refused\n");
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(req.body.data()),
                               req.body.size());
  const auto replay = replay::Read(bytes);
  if (!replay) return res.Set(400, "not a replay\n");
  ForgetSpentTokensNow(now);
  try {
    switch (store_->AddReplay(req.Param("tk"), token->expires, replay->header().seed, req.body,
                              now)) {
      case WorldStore::Upload::Stored:
        return res.Set(200, "OK\n");
      case WorldStore::Upload::Taken:
        return res.Set(409, "token has a replay\n");
      case WorldStore::Upload::Spent:
        return res.Set(403, "token refused\n");
    }
  } catch (const std::exception& e) {
    log_.Write(std::string("store failed: ") + e.what());
  }
  // Reached when the store throws, or when it returns a value that none of the cases handles.
  res.Set(500, "not stored\n");
}

void WorldServer::Download(const HttpRequest& req, HttpResponse& res) {
  const std::string id = req.Param("get");
  // At most 18 decimal digits means at most 999999999999999999, which is below 2^63, so std::stoll
  // cannot overflow.
  if (req.Count("get") != 1 || id.empty() || id.size() > 18 ||
      id.find_first_not_of("0123456789") != std::string::npos) {
    return res.Set(400, "bad get\n");
  }
  try {
    // Only a verified row's replay is anyone's to watch.
    const auto replay = store_->VerifiedReplay(std::stoll(id));
    if (!replay) return res.Set(404, "no such replay\n");
    res.Set(200, *replay, "application/octet-stream");
  } catch (const std::exception& e) {
    log_.Write(std::string("read failed: ") + e.what());
    res.Set(500, "replay unavailable\n");
  }
}

// next_forget_ starts at 0, so the first call clears and sets the deadline to now+60. Until then,
// calls return at once. Of threads that race past the deadline, only the one whose
// compare_exchange succeeds runs the clean-up. If it fails, the deadline has already moved, so the
// next attempt waits a full period.
void WorldServer::ForgetSpentTokensNow(std::int64_t now) {
  std::int64_t due = next_forget_.load();
  if (now < due || !next_forget_.compare_exchange_strong(due, now + kForgetEvery)) return;
  try {
    store_->ForgetSpentTokens(now);
  } catch (const std::exception& e) {
    log_.Write(std::string("clearing spent tokens failed: ") + e.what());
  }
}

void WorldServer::Show(const HttpRequest& req, HttpResponse& res) {
  int type = 0;
  // A "type" that is present but empty is refused. An absent one means type 0. At most three
  // digits keeps std::stoi far from overflow.
  if (req.Has("type")) {
    const std::string text = req.Param("type");
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      return res.Set(400, "bad type\n");
    }
    type = std::stoi(text);
  }
  try {
    res.Set(200,
            RenderWorldPage(store_->Best(type, options_.page_rows, options_.verified_only)),
            "text/html; charset=utf-8");
  } catch (const std::exception& e) {
    log_.Write(std::string("read failed: ") + e.what());
    res.Set(500, "table unavailable\n");
  }
}

void WorldServer::Log(const HttpRequest& req, const HttpResponse& res) {
  // An unset log sink makes logging a no-op. The client, method and path are escaped; Kind gives
  // only fixed words, and the size counted is that of the response body.
  if (!log_) return;
  // The query is left out: a submission's carries its token.
  log_.Write(LogTime(std::time(nullptr)) + " " + EscapeLogField(RequestClient(req, proxies_)) +
             " " + EscapeLogField(req.method) + " " + EscapeLogField(req.path) + " " + Kind(req) +
             " " + std::to_string(res.status) + " " + std::to_string(res.body.size()));
}

}  // namespace world
