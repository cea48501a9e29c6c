#include "server/world_server.h"

#include <sys/socket.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "server/world_page.h"

namespace world {
namespace {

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

}  // namespace

WorldServer::WorldServer(WorldServerOptions options)
    : options_(std::move(options)),
      store_(options_.db_path),
      tokens_(options_.token_ttl),
      limiter_(options_.submissions_per_hour, std::chrono::hours(1)) {
  // The library's own defaults are long or unlimited; nothing the game sends needs more.
  http_.set_payload_max_length(4096);
  http_.set_read_timeout(5, 0);
  http_.set_write_timeout(5, 0);
  http_.set_keep_alive_max_count(20);
  http_.set_keep_alive_timeout(5);
  // Headers and body go out in separate writes; without this each answer waits on a delayed ACK.
  http_.set_tcp_nodelay(true);
  // The library's default shares the port with any other process (SO_REUSEPORT); a second
  // server started by mistake must fail instead of taking half the requests.
  http_.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http_.Get("/cgi/version.pl",
            [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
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

void WorldServer::Handle(const httplib::Request& req, httplib::Response& res) {
  if (req.get_param_value("prg") != "Klevaria") return Refuse(res, 400, "unknown program");
  const int kinds = req.has_param("version") + req.has_param("hs") + req.has_param("show");
  if (kinds != 1) return Refuse(res, 400, "unknown request");
  if (req.has_param("version")) return Version(res);
  if (req.has_param("hs")) return Submit(req, res);
  return Show(req, res);
}

void WorldServer::Version(httplib::Response& res) {
  // The game takes the fifth "|"-field as the token, counting "OK" as the first.
  res.set_content(
      "OK|1|Klevaria|" + std::to_string(tokens_.Ttl().count()) + "|" + tokens_.Issue() + "|",
      "text/plain; charset=utf-8");
}

void WorldServer::Submit(const httplib::Request& req, httplib::Response& res) {
  if (!limiter_.Allow(req.remote_addr)) return Refuse(res, 429, "too many submissions");
  if (req.get_param_value_count("inf") != 1) return Refuse(res, 400, "missing inf");
  const SubmissionOrError parsed = DecodeSubmission(req.get_param_value("inf"));
  if (!parsed.error.empty()) return Refuse(res, 400, parsed.error);
  if (!tokens_.Redeem(parsed.submission.token)) return Refuse(res, 403, "token refused");
  try {
    store_.Add(parsed.submission, static_cast<std::int64_t>(std::time(nullptr)));
  } catch (const std::exception& e) {
    Note(std::string("store failed: ") + e.what());
    return Refuse(res, 500, "not stored");
  }
  res.set_content("OK\n", "text/plain; charset=utf-8");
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
    res.set_content(RenderWorldPage(store_.Best(type, options_.page_rows)),
                    "text/html; charset=utf-8");
  } catch (const std::exception& e) {
    Note(std::string("read failed: ") + e.what());
    Refuse(res, 500, "table unavailable");
  }
}

void WorldServer::Log(const httplib::Request& req, const httplib::Response& res) {
  if (!options_.log) return;
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  // The query is left out: a submission's carries its token.
  const std::string line = std::string(stamp) + " " + req.remote_addr + " " + req.method + " " +
                           req.path + " " + Kind(req) + " " + std::to_string(res.status) + " " +
                           std::to_string(res.body.size());
  Note(line);
}

void WorldServer::Note(const std::string& line) {
  if (!options_.log) return;
  std::lock_guard lock(log_mutex_);
  options_.log(line);
}

}  // namespace world
