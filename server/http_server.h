// The HTTP listener of the server programs, built to face the open Internet without a proxy in
// front: a request must arrive whole within a few seconds and fit a small buffer, one address
// holds a few connections at most, and when every connection is taken the oldest one still
// sending its request makes room for the newcomer. libmicrohttpd speaks the protocol; this layer
// keeps the books on connections and hands each whole request to one handler.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/client_address.h"

namespace world {

struct HttpLimits {
  // The request line and the headers together.
  std::size_t header_bytes = 6 * 1024;
  // What one connection may hold while it reads a request and writes its answer (the body of
  // an answer aside); a header line that does not fit ends the connection with 431.
  std::size_t connection_memory = 8 * 1024;
  std::size_t body_bytes = 4096;
  // From connecting, or from the previous answer on a kept-alive connection, to the request's
  // last byte; and again for the answer to leave.
  std::chrono::milliseconds request_time{10000};
  // A connection where nothing moves for this long is closed.
  std::chrono::seconds idle{5};
  // Connections one address (an IPv4 address or an IPv6 /64) may hold; trusted proxies are not
  // counted.
  std::size_t per_address = 16;
  // Connections in all; one more makes the oldest still sending its request go.
  std::size_t connections = 512;
  // Threads that read and write connections and answer the quick requests.
  unsigned threads = 4;
  // Threads that answer the requests that wait (on a database), as many as may wait at once.
  unsigned workers = 8;
  // The one path that takes larger bodies: a POST there may send up to `upload_bytes` and has
  // `upload_time` for its request; empty: none.
  std::string upload_path;
  std::size_t upload_bytes = 256 * 1024;
  std::chrono::milliseconds upload_time{60000};
};

struct HttpRequest {
  std::string method;
  std::string path;                                          // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> params;   // the query, decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string peer;                                          // the connecting address
  std::string body;

  bool Has(std::string_view param) const;
  std::size_t Count(std::string_view param) const;
  // The first value of `param`; empty when there is none.
  std::string Param(std::string_view param) const;
  // Every value of header `name` (any case), in the order received.
  std::vector<std::string> Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;

  void Set(int code, std::string text, std::string type = "text/plain; charset=utf-8");
};

// Who sent the request: its peer, or behind a trusted proxy the client the proxy names.
std::string RequestClient(const HttpRequest& request, const TrustedProxies& proxies);

struct HttpStats {
  std::size_t open = 0;         // connections now
  std::uint64_t refused = 0;    // over the per-address cap
  std::uint64_t evicted = 0;    // closed to make room
  std::uint64_t timed_out = 0;  // request or answer too slow
};

class HttpServer {
 public:
  // Called on the listener's threads, several at once.
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
  // Whether answering a request waits on something slow; those are answered by the workers.
  using Waits = std::function<bool(const HttpRequest&)>;

  // `exempt` addresses (the trusted proxies) may hold any number of connections.
  HttpServer(HttpLimits limits, TrustedProxies exempt, Handler handler, Waits waits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on `host` (an address or a name) and `port` (0: any free one); no other process
  // may share the port. False when it cannot.
  bool Bind(const std::string& host, int port);
  int Port() const { return port_; }
  // Serves on threads of its own, and keeps the deadlines on this one, until Stop; then closes
  // every connection. False when it cannot start.
  bool Run();
  // Ends Run from any thread, also before Run has begun.
  void Stop();

  HttpStats Stats() const;

  class Books;    // the connections, their deadlines and counts
  class Workers;  // the threads for requests that wait

 private:
  HttpLimits limits_;
  Handler handler_;
  Waits waits_;
  std::unique_ptr<Books> books_;
  int listen_fd_ = -1;
  int port_ = 0;
  bool ipv6_ = false;
  struct Daemon;
  std::unique_ptr<Daemon> daemon_;
  std::mutex stop_mutex_;
  std::condition_variable stop_wake_;
  bool stop_ = false;
};

// Raises this process's limit on open files to what the system allows: every connection and
// relay port is one.
void RaiseOpenFileLimit();

}  // namespace world
