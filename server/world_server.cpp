#include "server/world_server.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "server/http_limits.h"
#include "server/world_page.h"

namespace world {
namespace {

// How often spent tokens past their expiry are cleared out of the store.
constexpr std::int64_t kForgetEvery = 60;

void Refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(why + "\n", "text/plain; charset=utf-8");
}

const char* Kind(const httplib::Request& req) {
  if (req.has_param("version")) return "version";
  if (req.has_param("hs")) return "submit";
  if (req.has_param("show")) return "show";
  return "-";
}

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

TrustedProxies Proxies(const std::vector<std::string>& addresses) {
  TrustedProxies proxies;
  for (const auto& a : addresses) proxies.Add(a);
  return proxies;
}

std::string KeyFileFor(const WorldServerOptions& o) {
  return o.key_file.empty() ? DefaultKeyFile(o.db_path) : o.key_file;
}

}  // namespace

std::string DefaultKeyFile(const std::string& db) {
  return IsPostgresUrl(db) ? "klevaria-world.key" : db + ".key";
}

WorldServer::WorldServer(WorldServerOptions options)
    : options_(std::move(options)),
      store_(OpenWorldStore(options_.db_path)),
      tokens_(LoadOrCreateTokenKey(KeyFileFor(options_))),
      proxies_(Proxies(options_.trusted_proxies)),
      limiter_(options_.submissions_per_hour, std::chrono::hours(1)),
      log_(options_.log) {
  ApplyHttpLimits(http_);
  http_.Get("/cgi/version.pl",
            [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); });
  http_.set_logger(
      [this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });
}

int WorldServer::BindToAnyPort(const std::string& host) { return http_.bind_to_any_port(host); }

bool WorldServer::Bind(const std::string& host, int port) { return http_.bind_to_port(host, port); }

bool WorldServer::Run() {
  run_started_ = true;
  bool ok = true;
  if (!stop_requested_) ok = http_.listen_after_bind();
  run_done_ = true;
  return ok;
}

void WorldServer::Stop() {
  stop_requested_ = true;
  if (!run_started_) return;  // Run will see the request and not listen at all
  // The listening loop only stops once it runs: wait for it (or for Run to return early).
  for (int i = 0; i < 2000 && !http_.is_running() && !run_done_; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  http_.stop();
}

void WorldServer::Answer(const httplib::Request& req, httplib::Response& res) {
  if (req.get_param_value("prg") != "Klevaria") return Refuse(res, 400, "unknown program");
  const int kinds = req.has_param("version") + req.has_param("hs") + req.has_param("show");
  if (kinds != 1) return Refuse(res, 400, "unknown request");
  if (req.has_param("version")) return Version(res);
  if (req.has_param("hs")) return Submit(req, res);
  return Show(req, res);
}

void WorldServer::Version(httplib::Response& res) {
  const auto ttl = options_.token_ttl.count();
  // The game takes the fifth "|"-field as the token, counting "OK" as the first.
  res.set_content("OK|1|Klevaria|" + std::to_string(ttl) + "|" + tokens_.Issue(Now(), ttl) + "|",
                  "text/plain; charset=utf-8");
}

void WorldServer::Submit(const httplib::Request& req, httplib::Response& res) {
  if (!limiter_.Allow(Client(req))) return Refuse(res, 429, "too many submissions");
  if (req.get_param_value_count("inf") != 1) return Refuse(res, 400, "missing inf");
  const SubmissionOrError parsed = DecodeSubmission(req.get_param_value("inf"));
  if (!parsed.error.empty()) return Refuse(res, 400, parsed.error);
  const std::int64_t now = Now();
  const auto token = tokens_.Check(parsed.submission.token, now);
  if (!token) return Refuse(res, 403, "token refused");
  ForgetExpiredTokensNow(now);
  try {
    if (store_->AddWithToken(parsed.submission, parsed.submission.token, token->expires, now) ==
        WorldStore::Spend::Replayed) {
      return Refuse(res, 403, "token refused");
    }
  } catch (const std::exception& e) {
    log_.Write(std::string("store failed: ") + e.what());
    return Refuse(res, 500, "not stored");
  }
  res.set_content("OK\n", "text/plain; charset=utf-8");
}

void WorldServer::ForgetExpiredTokensNow(std::int64_t now) {
  std::int64_t due = next_forget_.load();
  if (now < due || !next_forget_.compare_exchange_strong(due, now + kForgetEvery)) return;
  try {
    store_->ForgetExpiredTokens(now);
  } catch (const std::exception& e) {
    log_.Write(std::string("clearing spent tokens failed: ") + e.what());
  }
}

void WorldServer::Show(const httplib::Request& req, httplib::Response& res) {
  int type = 0;
  if (req.has_param("type")) {
    const std::string text = req.get_param_value("type");
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      return Refuse(res, 400, "bad type");
    }
    type = std::stoi(text);
  }
  try {
    res.set_content(RenderWorldPage(store_->Best(type, options_.page_rows)),
                    "text/html; charset=utf-8");
  } catch (const std::exception& e) {
    log_.Write(std::string("read failed: ") + e.what());
    Refuse(res, 500, "table unavailable");
  }
}

std::string WorldServer::Client(const httplib::Request& req) const {
  if (proxies_.Empty()) return req.remote_addr;
  std::vector<std::string> forwarded;
  const std::size_t count = req.get_header_value_count("X-Forwarded-For");
  for (std::size_t i = 0; i < count; ++i) {
    forwarded.push_back(req.get_header_value("X-Forwarded-For", i));
  }
  return proxies_.Client(req.remote_addr, forwarded);
}

void WorldServer::Log(const httplib::Request& req, const httplib::Response& res) {
  if (!log_) return;
  // The query is left out: a submission's carries its token.
  log_.Write(LogTime(std::time(nullptr)) + " " + EscapeLogField(Client(req)) + " " +
             EscapeLogField(req.method) + " " + EscapeLogField(req.path) + " " + Kind(req) + " " +
             std::to_string(res.status) + " " + std::to_string(res.body.size()));
}

}  // namespace world
