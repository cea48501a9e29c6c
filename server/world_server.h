// The world-score server: answers the game's version check and submissions and serves the world
// table page, all on the path "/cgi/version.pl".
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/score_store.h"
#include "server/submission_limiter.h"
#include "server/token_book.h"

namespace world {

struct WorldServerOptions {
  std::string db_path;
  std::chrono::seconds token_ttl{600};
  std::size_t submissions_per_hour = 30;  // per client address
  int page_rows = 100;
  // Receives one line per request; called from the worker threads, one call at a time.
  std::function<void(const std::string&)> log;
};

class WorldServer {
 public:
  // Opens (or creates) the score file; throws std::runtime_error when it cannot.
  explicit WorldServer(WorldServerOptions options);

  // Binds to a free port and returns it, or -1; then Run() serves until Stop().
  int BindToAnyPort(const std::string& host);
  bool Bind(const std::string& host, int port);
  bool Run();
  // Ends Run from any thread, also when Run has not started listening yet.
  void Stop();

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  void Version(httplib::Response& res);
  void Submit(const httplib::Request& req, httplib::Response& res);
  void Show(const httplib::Request& req, httplib::Response& res);
  void Log(const httplib::Request& req, const httplib::Response& res);
  void Note(const std::string& line);

  WorldServerOptions options_;
  ScoreStore store_;
  TokenBook tokens_;
  SubmissionLimiter limiter_;
  std::mutex log_mutex_;
  httplib::Server http_;
  // Stop may come before Run has begun to listen; these let neither wait for the other forever.
  std::atomic<bool> run_started_{false};
  std::atomic<bool> run_done_{false};
  std::atomic<bool> stop_requested_{false};
};

}  // namespace world
