// The coordinator of Internet games. Hosts list their sessions with it over UDP from their own
// session sockets, so it learns the public address their router gives that socket; it checks
// from a second port whether a host can be reached unasked; it lists the live games over HTTP;
// it introduces a member to another (each learns the other's public address, so both can send
// through their routers at once); and it relays the packets of a pair that cannot reach each
// other, between the two members it introduced only, within byte and packet budgets. Every
// datagram it answers gets an answer no larger than itself.
//
// The rules are the Registry's (coordinator_registry.h); this class owns the sockets, the loop
// that hands the registry what arrives and sends what it answers, and the HTTP list.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/client_address.h"
#include "server/coordinator_registry.h"
#include "server/http_server.h"
#include "server/rate_limiter.h"
#include "server/request_log.h"

namespace coordinator {

struct CoordinatorOptions : RegistryOptions {
  // Relay ports come from this range (both 0: any free port).
  std::uint16_t relay_first = 0;
  std::uint16_t relay_last = 0;
  std::vector<std::string> trusted_proxies;
  world::HttpLimits http;
  // One line per HTTP request and per change of a session; called from any thread, one call at
  // a time.
  std::function<void(const std::string&)> log;
};

using CoordinatorStats = RegistryStats;

class Coordinator {
 public:
  explicit Coordinator(CoordinatorOptions options);
  ~Coordinator();
  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;

  // HTTP on TCP `port`, the main port on UDP `port`, the check port on UDP `port` + 1. Port 0
  // picks a number where all three are free. False when they cannot be had.
  bool Bind(const std::string& host, int port);
  int Port() const { return port_; }
  // Serves until Stop; false when the HTTP listener failed.
  bool Run();
  // Ends Run from any thread, also before Run has begun.
  void Stop();

  CoordinatorStats Stats() const;
  world::HttpStats ConnectionStats() const { return http_.Stats(); }
  // The list as GET /games answers it.
  std::string GameList(const std::string& app_hex, const std::string& name_hex);

 private:
  // The relay's sockets, opened and closed as the registry asks; only the UDP loop uses them.
  class RelaySockets : public RelayPorts {
   public:
    explicit RelaySockets(const CoordinatorOptions& options) : options_(options) {}
    ~RelaySockets() override;
    std::optional<std::array<std::uint16_t, 2>> Open(std::uint64_t id) override;
    void Close(std::uint64_t id) override;
    // The socket of one side; -1 once the relay is closed.
    int Fd(std::uint64_t id, int side) const;
    // Closes the sockets of relays closed since the last call; no poll may still hold them.
    void Sweep();

    std::uint32_t ip = 0;  // where the relay ports are opened: the main port's address
    std::map<std::uint64_t, std::array<int, 2>> open;

   private:
    int OpenPort(std::uint16_t& port);
    const CoordinatorOptions& options_;
    std::uint16_t next_port_ = 0;
    std::vector<int> closed_;
  };

  void ServeUdp();
  // Sends what the registry asked for; `received` is the datagram a forward passes on.
  void Perform(const Actions& actions, std::span<const std::uint8_t> received);
  int FdOf(const coordinator::Port& port) const;
  void Serve(const world::HttpRequest& req, world::HttpResponse& res);
  void List(const world::HttpRequest& req, world::HttpResponse& res);

  CoordinatorOptions options_;
  world::TrustedProxies proxies_;
  world::RateLimiter list_limiter_;
  world::LineLog log_;
  RelaySockets relay_sockets_;
  world::HttpServer http_;
  int port_ = 0;
  int main_fd_ = -1;
  int check_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};

  mutable std::mutex mu_;  // the registry; the UDP loop writes, the HTTP side reads
  Registry registry_;
};

}  // namespace coordinator
