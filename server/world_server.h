// The world-score server: answers the game's version check and submissions and serves the world
// table page, all on the path "/cgi/version.pl".
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/client_address.h"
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
  std::vector<std::string> trusted_proxies;
  int page_rows = 100;
  // Receives one line per request; called from the worker threads, one call at a time.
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

  // Answers one request as the listener would, without a socket; it is not logged.
  void Answer(const httplib::Request& req, httplib::Response& res);

 private:
  void Version(httplib::Response& res);
  void Submit(const httplib::Request& req, httplib::Response& res);
  void Show(const httplib::Request& req, httplib::Response& res);
  void ForgetExpiredTokensNow(std::int64_t now);
  std::string Client(const httplib::Request& req) const;
  void Log(const httplib::Request& req, const httplib::Response& res);

  WorldServerOptions options_;
  std::unique_ptr<WorldStore> store_;
  TokenSigner tokens_;
  TrustedProxies proxies_;
  RateLimiter limiter_;
  LineLog log_;
  std::atomic<std::int64_t> next_forget_{0};
  httplib::Server http_;
  // Stop may come before Run has begun to listen; these let neither wait for the other forever.
  std::atomic<bool> run_started_{false};
  std::atomic<bool> run_done_{false};
  std::atomic<bool> stop_requested_{false};
};

}  // namespace world
