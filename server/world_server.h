// The world-score server: answers the game's version check and submissions and serves the world
// table page, all on the path "/cgi/version.pl", and takes the replays of games on "/cgi/replay".
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/client_address.h"
#include "server/http_server.h"
#include "server/rate_limiter.h"
#include "server/request_log.h"
#include "server/token_signer.h"
#include "server/world_store.h"

namespace world {

struct WorldServerOptions {
  std::string db_path;   // a SQLite file, or a postgresql:// address
  std::string key_file;  // empty: DefaultKeyFile(db_path)
  std::chrono::seconds token_ttl{600};
  std::size_t submissions_per_hour = 30;  // per client address
  // Per IPv4 /24 or IPv6 /48, so that a network's many addresses are not many clients.
  std::size_t network_submissions_per_hour = 120;
  std::vector<std::string> trusted_proxies;
  int page_rows = 100;
  // The page lists verified rows only.
  bool verified_only = false;
  HttpLimits http;
  // Receives one line per request; called from the listener's threads, one call at a time.
  std::function<void(const std::string&)> log;
};

// Beside a SQLite file as FILE.key; for PostgreSQL, klevaria-world.key in the working folder.
std::string DefaultKeyFile(const std::string& db);

class WorldServer {
 public:
  // Opens (or creates) the store and the key file; throws std::runtime_error (or
  // std::invalid_argument for a bad proxy address) when it cannot.
  explicit WorldServer(WorldServerOptions options);

  // Binds to a free port and returns it, or -1; then Run() serves until Stop().
  int BindToAnyPort(const std::string& host);
  bool Bind(const std::string& host, int port);
  bool Run();
  // Ends Run from any thread, also when Run has not started listening yet.
  void Stop();
  HttpStats ConnectionStats() const { return http_.Stats(); }

  // Answers one request as the listener would, without a socket; it is not logged.
  void Answer(const HttpRequest& req, HttpResponse& res);

 private:
  void Serve(const HttpRequest& req, HttpResponse& res);
  void Version(HttpResponse& res);
  void Submit(const HttpRequest& req, HttpResponse& res);
  void Upload(const HttpRequest& req, HttpResponse& res);
  void Download(const HttpRequest& req, HttpResponse& res);
  void Show(const HttpRequest& req, HttpResponse& res);
  void ForgetSpentTokensNow(std::int64_t now);
  void Log(const HttpRequest& req, const HttpResponse& res);

  WorldServerOptions options_;
  std::unique_ptr<WorldStore> store_;
  TokenSigner tokens_;
  TrustedProxies proxies_;
  RateLimiter limiter_;
  RateLimiter network_limiter_;
  // Uploads count apart: an honest game makes one of each.
  RateLimiter upload_limiter_;
  RateLimiter upload_network_limiter_;
  LineLog log_;
  std::atomic<std::int64_t> next_forget_{0};
  HttpServer http_;
};

}  // namespace world
