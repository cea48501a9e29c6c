// The coordinator of Internet games. Hosts list their sessions with it over UDP from their own
// session sockets, so it learns the public address their router gives that socket; it checks
// from a second port whether a host can be reached unasked; it lists the live games over HTTP;
// it introduces a member to another (each learns the other's public address, so both can send
// through their routers at once); and it relays the packets of a pair that cannot reach each
// other, between the two addresses it introduced only, within byte and packet budgets per
// session. Every datagram it answers gets an answer no larger than itself.
#pragma once

#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/coordinator_wire.h"
#include "server/client_address.h"
#include "server/rate_limiter.h"
#include "server/request_log.h"

namespace coordinator {

using coordinator_wire::Endpoint;

struct CoordinatorOptions {
  // Relay ports come from this range (both 0: any free port).
  std::uint16_t relay_first = 0;
  std::uint16_t relay_last = 0;
  std::vector<std::string> trusted_proxies;
  // A member not heard from for this long is gone; a session without members goes with it.
  std::chrono::milliseconds expire{10000};
  // A relayed pair with no traffic for this long is closed.
  std::chrono::milliseconds relay_idle{30000};
  std::size_t max_sessions = 10000;
  std::size_t max_members = 16;  // per session, joiners still on their way included
  std::size_t max_relays = 256;  // relayed pairs at once, two ports each
  // What the relay forwards for one session, each second (and at most this much at once).
  std::size_t relay_bytes_per_second = 512 * 1024;
  std::size_t relay_packets_per_second = 4000;
  // Registrations and joins one address may make at once; one more every minute/N after.
  std::size_t joins_per_minute = 120;
  std::size_t list_rows = 50;
  // One line per HTTP request and per change of a session; called from any thread, one call at
  // a time.
  std::function<void(const std::string&)> log;
};

struct CoordinatorStats {
  std::size_t sessions = 0;
  std::size_t members = 0;
  std::size_t relays = 0;
  std::uint64_t relayed = 0;  // datagrams forwarded
  std::uint64_t dropped = 0;  // datagrams at a relay port that were not forwarded
};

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
  // The list as GET /games answers it.
  std::string GameList(const std::string& app_hex, const std::string& name_hex);

 private:
  struct Member {
    std::uint32_t handle = 0;
    std::uint64_t secret = 0;
    Endpoint pub;
    std::vector<Endpoint> locals;
    std::chrono::steady_clock::time_point seen;
    bool reachable = false;
    std::uint64_t check_nonce = 0;
    int checks_left = 0;
    std::chrono::steady_clock::time_point next_check;
    std::chrono::steady_clock::time_point notices_from;  // the notices this member caused
    int notices = 0;
  };
  struct Session {
    std::uint64_t id = 0;
    coordinator_wire::Guid app{};
    coordinator_wire::Guid instance{};
    std::string name;
    int players = 0;
    int limit = 0;
    std::uint32_t host = 0;  // 0: no host the coordinator can reach
    std::map<std::uint32_t, Member> members;
    std::chrono::steady_clock::time_point created;
    // The relay's budget: what may still be forwarded, refilled with time.
    double bytes = 0;
    double packets = 0;
    std::chrono::steady_clock::time_point refilled;
  };
  struct RelaySide {
    int fd = -1;
    std::uint16_t port = 0;
    std::uint64_t token = 0;
    std::uint32_t handle = 0;
    Endpoint bound;
  };
  struct Relay {
    std::uint64_t session = 0;
    std::array<RelaySide, 2> sides;
    std::chrono::steady_clock::time_point active;
  };
  using Clock = std::chrono::steady_clock;

  void ServeUdp();
  void OnMain(std::span<const std::uint8_t> bytes, const Endpoint& from, Clock::time_point now);
  void OnCheck(std::span<const std::uint8_t> bytes, const Endpoint& from);
  void OnRelay(Relay& relay, int side, std::span<const std::uint8_t> bytes, const Endpoint& from,
               Clock::time_point now);
  void Register(const coordinator_wire::Datagram& d, const Endpoint& from, Clock::time_point now);
  void Join(const coordinator_wire::Datagram& d, const Endpoint& from, Clock::time_point now);
  void KeepAlive(const coordinator_wire::Datagram& d, const Endpoint& from, Clock::time_point now);
  void Introduce(const coordinator_wire::Datagram& d, const Endpoint& from, Clock::time_point now);
  void MakeRelay(const coordinator_wire::Datagram& d, const Endpoint& from, Clock::time_point now);
  void Leave(const coordinator_wire::Datagram& d, const Endpoint& from);
  // The member the credentials name, seen now at `from`; nullptr (and a refusal sent) if none.
  Member* Authenticate(const coordinator_wire::Datagram& d, const Endpoint& from,
                       Clock::time_point now, Session** session);
  // A request naming another member of the asker's session (`d.target`): the asker, with the
  // target in `*target`, if both are known and the asker may cause another notice; else nullptr
  // and a refusal sent.
  Member* AskerAndTarget(const coordinator_wire::Datagram& d, const Endpoint& from,
                         Clock::time_point now, Session** session, Member** target);
  bool CookieOk(const coordinator_wire::Guid& cookie, const Endpoint& from, Clock::time_point now);
  coordinator_wire::Guid Cookie(const Endpoint& from, std::int64_t bucket) const;
  bool MayNotify(Member& m, Clock::time_point now);
  Member NewMember(Session& s, std::uint32_t handle, std::uint64_t secret, const Endpoint& from,
                   const std::vector<Endpoint>& locals, Clock::time_point now);
  void RemoveMember(Session& s, std::uint32_t handle, const char* why);
  void CloseRelays(std::uint64_t session, std::uint32_t handle);
  void Expire(Clock::time_point now);
  void SendChecks(Clock::time_point now);
  void Send(int fd, const coordinator_wire::Datagram& d, const Endpoint& to);
  void Refuse(coordinator_wire::Refusal why, const Endpoint& to);
  int OpenRelayPort(std::uint16_t& port);
  void Note(const std::string& what);
  std::string Client(const httplib::Request& req) const;
  void List(const httplib::Request& req, httplib::Response& res);
  std::uint64_t Random64();

  CoordinatorOptions options_;
  world::TrustedProxies proxies_;
  world::RateLimiter join_limiter_;
  world::RateLimiter list_limiter_;
  world::LineLog log_;
  std::array<std::uint64_t, 4> cookie_key_{};
  httplib::Server http_;
  int port_ = 0;
  int main_fd_ = -1;
  int check_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> run_started_{false};
  std::atomic<bool> run_done_{false};

  mutable std::mutex mu_;  // the tables below; the UDP side writes, the HTTP side reads
  std::unordered_map<std::uint64_t, Session> sessions_;
  std::vector<std::unique_ptr<Relay>> relays_;
  std::uint16_t next_relay_port_ = 0;
  std::uint64_t relayed_ = 0;
  std::uint64_t dropped_ = 0;
};

std::string FormatEndpoint(const Endpoint& e);

}  // namespace coordinator
