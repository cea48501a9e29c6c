#include "server/http_server.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace world {
namespace {

using Clock = std::chrono::steady_clock;

// How often connections past their deadline are looked for.
constexpr auto kSweepEvery = std::chrono::milliseconds(100);

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

bool HttpRequest::Has(std::string_view param) const { return Count(param) > 0; }

std::size_t HttpRequest::Count(std::string_view param) const {
  return static_cast<std::size_t>(
      std::count_if(params.begin(), params.end(), [&](const auto& p) { return p.first == param; }));
}

std::string HttpRequest::Param(std::string_view param) const {
  for (const auto& [key, value] : params)
    if (key == param) return value;
  return {};
}

std::vector<std::string> HttpRequest::Header(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers)
    if (SameName(key, name)) out.push_back(value);
  return out;
}

void HttpResponse::Set(int code, std::string text, std::string type) {
  status = code;
  body = std::move(text);
  content_type = std::move(type);
}

std::string RequestClient(const HttpRequest& request, const TrustedProxies& proxies) {
  if (proxies.Empty()) return request.peer;
  return proxies.Client(request.peer, request.Header("X-Forwarded-For"));
}

// ---- The books: every open connection, its deadline, and the counts per address ----------------

class HttpServer::Books {
 public:
  struct Connection {
    int fd = -1;      // our own duplicate of the socket, so any thread may shut it down
    std::string key;  // the address it counts against; empty when exempt
    Clock::time_point since;
    // What its request (and then its answer) may take.
    std::chrono::milliseconds limit{};
    bool answering = false;
    bool closing = false;
  };

  Books(const HttpLimits& limits, TrustedProxies exempt)
      : limits_(limits), exempt_(std::move(exempt)) {}

  ~Books() {
    for (Connection* c : open_) {
      CloseFd(c->fd);
      delete c;
    }
  }

  bool MayConnect(const sockaddr* address) {
    const auto ip = IpOf(address);
    if (!ip || exempt_.Contains(*ip)) return true;
    std::lock_guard lock(mutex_);
    const auto it = per_key_.find(LimitKey(*ip));
    if (it == per_key_.end() || it->second < limits_.per_address) return true;
    ++stats_.refused;
    return false;
  }

  // A connection that libmicrohttpd took, its socket `fd` still its own.
  Connection* Opened(int fd, const sockaddr* address) {
    auto* c = new Connection;
    c->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const auto ip = IpOf(address);
    if (ip && !exempt_.Contains(*ip)) c->key = LimitKey(*ip);
    c->since = Clock::now();
    c->limit = limits_.request_time;
    std::lock_guard lock(mutex_);
    open_.insert(c);
    // Without a duplicate there is no safe way to close it later: it goes at once.
    if (c->fd < 0) {
      ::shutdown(fd, SHUT_RDWR);
      c->key.clear();  // never counted
      c->closing = true;
      ++closing_;
      return c;
    }
    // Two threads may have let the same address past its cap at once.
    if (!c->key.empty() && ++per_key_[c->key] > limits_.per_address) {
      ++stats_.refused;
      Shut(*c);
    }
    if (open_.size() - closing_ > limits_.connections) MakeRoom();
    return c;
  }

  void Closed(Connection* c) {
    {
      std::lock_guard lock(mutex_);
      open_.erase(c);
      if (c->closing) --closing_;
      if (!c->key.empty()) {
        auto it = per_key_.find(c->key);
        if (it != per_key_.end() && --it->second == 0) per_key_.erase(it);
      }
    }
    CloseFd(c->fd);
    delete c;
  }

  // A whole request is being answered (not to be made room from), or its answer has left.
  void Answering(Connection* c, bool on) {
    std::lock_guard lock(mutex_);
    c->answering = on;
    c->since = Clock::now();
    c->limit = limits_.request_time;
  }

  // The request under way is an upload: it has the upload's time from its start.
  void Uploading(Connection* c) {
    std::lock_guard lock(mutex_);
    c->limit = limits_.upload_time;
  }

  void Sweep(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    for (Connection* c : open_) {
      if (!c->closing && now - c->since > c->limit) {
        ++stats_.timed_out;
        Shut(*c);
      }
    }
  }

  // Connections whose answer is under way.
  std::size_t Answering() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(open_.begin(), open_.end(),
                      [](const Connection* c) { return c->answering && !c->closing; }));
  }

  HttpStats Stats() const {
    std::lock_guard lock(mutex_);
    HttpStats s = stats_;
    s.open = open_.size() - closing_;
    return s;
  }

 private:
  // Under the lock. The owning thread sees the socket end and closes the connection.
  void Shut(Connection& c) {
    ::shutdown(c.fd, SHUT_RDWR);
    c.closing = true;
    ++closing_;
  }

  // Under the lock: the oldest connection still waiting for its request goes. A newcomer that
  // finds everyone else being answered is the one that goes.
  void MakeRoom() {
    Connection* oldest = nullptr;
    for (Connection* c : open_) {
      if (c->closing || c->answering) continue;
      if (oldest == nullptr || c->since < oldest->since) oldest = c;
    }
    if (oldest == nullptr) return;
    ++stats_.evicted;
    Shut(*oldest);
  }

  const HttpLimits& limits_;
  const TrustedProxies exempt_;
  mutable std::mutex mutex_;
  std::unordered_set<Connection*> open_;
  std::size_t closing_ = 0;  // of open_, told to go already
  std::unordered_map<std::string, std::size_t> per_key_;
  HttpStats stats_;
};

// ---- Threads for the requests that wait ---------------------------------------------------------

// A request that waits (on a database) is answered here, its connection suspended meanwhile, so
// that the listener's threads go on serving every other connection.
class HttpServer::Workers {
 public:
  explicit Workers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~Workers() {
    Close();
    for (std::thread& t : threads_) t.join();
  }

  // False once closing: the caller answers the request itself.
  bool Post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
  }

  // Takes no more jobs and returns once those taken are done.
  void Close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    wake_.notify_all();
    idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
      lock.unlock();
      job();
      lock.lock();
      --running_;
      if (jobs_.empty() && running_ == 0) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

// ---- libmicrohttpd's callbacks ------------------------------------------------------------------

struct HttpServer::Daemon {
  // One request while its body comes in, and its answer once a worker has it.
  struct Exchange {
    std::string body;
    std::size_t body_cap = 0;
    bool answered = false;
    HttpResponse response;
  };

  const HttpLimits* limits = nullptr;
  Handler* handler = nullptr;
  Waits* waits = nullptr;
  Books* books = nullptr;
  Workers* workers = nullptr;
  MHD_Daemon* mhd = nullptr;

  static Books::Connection* ConnectionOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Books::Connection*>(info->socket_context) : nullptr;
  }

  static MHD_Result Accept(void* cls, const sockaddr* address, socklen_t) {
    return static_cast<Daemon*>(cls)->books->MayConnect(address) ? MHD_YES : MHD_NO;
  }

  static void Notify(void* cls, MHD_Connection* connection, void** socket_context,
                     MHD_ConnectionNotificationCode code) {
    Books& books = *static_cast<Daemon*>(cls)->books;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* fd =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      const MHD_ConnectionInfo* address =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      *socket_context =
          books.Opened(fd ? fd->connect_fd : -1, address ? address->client_addr : nullptr);
    } else if (*socket_context != nullptr) {
      books.Closed(static_cast<Books::Connection*>(*socket_context));
      *socket_context = nullptr;
    }
  }

  static void Completed(void* cls, MHD_Connection* connection, void** request_context,
                        MHD_RequestTerminationCode) {
    delete static_cast<Exchange*>(*request_context);
    *request_context = nullptr;
    if (Books::Connection* c = ConnectionOf(connection))
      static_cast<Daemon*>(cls)->books->Answering(c, false);
  }

  static MHD_Result Collect(void* cls, MHD_ValueKind, const char* key, size_t key_size,
                            const char* value, size_t value_size) {
    auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    out->emplace_back(std::string(key, key_size),
                      value ? std::string(value, value_size) : std::string());
    return MHD_YES;
  }

  static MHD_Result Queue(MHD_Connection* connection, const HttpResponse& response) {
    MHD_Response* r = MHD_create_response_from_buffer(
        response.body.size(), const_cast<char*>(response.body.data()), MHD_RESPMEM_MUST_COPY);
    if (r == nullptr) return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, response.content_type.c_str());
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(response.status), r);
    MHD_destroy_response(r);
    return queued;
  }

  static MHD_Result Refuse(MHD_Connection* connection, int status, const char* why) {
    HttpResponse response;
    response.Set(status, why);
    return Queue(connection, response);
  }

  HttpResponse Handle(const HttpRequest& request) {
    HttpResponse response;
    try {
      (*handler)(request, response);
    } catch (const std::exception&) {
      response.Set(500, "server error\n");
    }
    return response;
  }

  MHD_Result Answer(MHD_Connection* connection, Exchange& exchange, const char* url,
                    const char* method) {
    if (Books::Connection* c = ConnectionOf(connection)) books->Answering(c, true);
    HttpRequest request;
    request.method = method;
    request.path = url;
    request.body = std::move(exchange.body);
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, Collect, &request.params);
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, Collect, &request.headers);
    const MHD_ConnectionInfo* address =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (const auto ip = IpOf(address ? address->client_addr : nullptr)) request.peer = IpText(*ip);
    if (!*waits || !(*waits)(request)) return Queue(connection, Handle(request));
    // Answered on a worker; libmicrohttpd calls again once the connection is resumed.
    MHD_suspend_connection(connection);
    auto job = [this, connection, &exchange, request = std::move(request)] {
      exchange.response = Handle(request);
      exchange.answered = true;
      MHD_resume_connection(connection);
    };
    if (!workers->Post(job)) job();  // stopping: the workers take nothing more
    return MHD_YES;
  }

  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char* upload_data,
                           size_t* upload_data_size, void** request_context) {
    Daemon& d = *static_cast<Daemon*>(cls);
    auto* exchange = static_cast<Exchange*>(*request_context);
    if (exchange != nullptr && exchange->answered) return Queue(connection, exchange->response);
    if (exchange == nullptr) {
      // The request line and the headers are in.
      exchange = new Exchange;
      *request_context = exchange;
      const MHD_ConnectionInfo* header =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
      if (header != nullptr && header->header_size > d.limits->header_bytes)
        return Refuse(connection, 431, "request header too large\n");
      const char* length =
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
      const bool chunked =
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                      MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
      if (length == nullptr && !chunked) return d.Answer(connection, *exchange, url, method);
      exchange->body_cap = d.limits->body_bytes;
      if (!d.limits->upload_path.empty() && url == d.limits->upload_path &&
          std::string_view(method) == "POST") {
        exchange->body_cap = d.limits->upload_bytes;
        if (Books::Connection* c = ConnectionOf(connection)) d.books->Uploading(c);
      }
      // Refused before a byte of it is read when it says how large it is.
      if (length != nullptr && std::strtoull(length, nullptr, 10) > exchange->body_cap)
        return Refuse(connection, 413, "request too large\n");
      return MHD_YES;
    }
    if (*upload_data_size > 0) {
      // A body that grows past the cap as it comes ends the connection.
      if (exchange->body.size() + *upload_data_size > exchange->body_cap) return MHD_NO;
      exchange->body.append(upload_data, *upload_data_size);
      *upload_data_size = 0;
      return MHD_YES;
    }
    return d.Answer(connection, *exchange, url, method);
  }
};

HttpServer::HttpServer(HttpLimits limits, TrustedProxies exempt, Handler handler, Waits waits)
    : limits_(limits),
      handler_(std::move(handler)),
      waits_(std::move(waits)),
      books_(std::make_unique<Books>(limits_, std::move(exempt))) {}

HttpServer::~HttpServer() { CloseFd(listen_fd_); }

bool HttpServer::Bind(const std::string& host, int port) {
  if (listen_fd_ >= 0 || daemon_ || port < 0 || port > 65535) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return false;
  for (addrinfo* a = list; a != nullptr && listen_fd_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    // Quick restarts reuse the port; SO_REUSEPORT stays off, so a second server fails to bind
    // instead of taking half the requests.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      listen_fd_ = fd;
      ipv6_ = a->ai_family == AF_INET6;
    } else {
      ::close(fd);
    }
  }
  freeaddrinfo(list);
  if (listen_fd_ < 0) return false;
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &size);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return true;
}

bool HttpServer::Run() {
  if (listen_fd_ < 0 || daemon_) return false;
  {
    std::lock_guard lock(stop_mutex_);
    if (stop_) return true;
  }
  auto d = std::make_unique<Daemon>();
  d->limits = &limits_;
  d->handler = &handler_;
  d->waits = &waits_;
  d->books = books_.get();
  Workers workers(waits_ ? std::max(1u, limits_.workers) : 0);
  d->workers = &workers;
  // libmicrohttpd's own cap stands far behind ours: it only has to leave room for the
  // connections already told to go but not yet gone, on every thread, which it counts apart.
  const unsigned threads = std::max(1u, limits_.threads);
  const auto hard_cap = static_cast<unsigned>(2 * limits_.connections + 16 * threads);
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  if (ipv6_) flags |= MHD_USE_IPv6;
  d->mhd = MHD_start_daemon(
      flags, 0, &Daemon::Accept, d.get(), &Daemon::Access, d.get(), MHD_OPTION_LISTEN_SOCKET,
      listen_fd_, MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT, hard_cap,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.connection_memory, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(limits_.idle.count()), MHD_OPTION_NOTIFY_CONNECTION, &Daemon::Notify,
      d.get(), MHD_OPTION_NOTIFY_COMPLETED, &Daemon::Completed, d.get(), MHD_OPTION_END);
  if (d->mhd == nullptr) return false;
  listen_fd_ = -1;  // libmicrohttpd closes it when it stops
  daemon_ = std::move(d);
  {
    std::unique_lock lock(stop_mutex_);
    while (!stop_wake_.wait_for(lock, kSweepEvery, [this] { return stop_; }))
      books_->Sweep(Clock::now());
  }
  // Nobody new comes in; the answers under way (each suspended connection resumed, as
  // libmicrohttpd wants before it stops) get a moment to leave.
  const int listening = MHD_quiesce_daemon(daemon_->mhd);
  workers.Close();
  for (int i = 0; i < 100 && books_->Answering() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  MHD_stop_daemon(daemon_->mhd);
  if (listening >= 0) ::close(listening);
  daemon_.reset();
  return true;
}

void HttpServer::Stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stop_ = true;
  }
  stop_wake_.notify_all();
}

HttpStats HttpServer::Stats() const { return books_->Stats(); }

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace world
