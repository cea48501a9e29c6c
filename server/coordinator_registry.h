// The coordinator's rules, without sockets, threads or clocks: the listed sessions and their
// members, the cookies that prove an address, the relays and their budgets. It takes what
// arrives (a datagram on one of the coordinator's ports, and the time now) and says what to send
// in answer; the socket loop of coordinator.cpp does the sending.
//
// Whose is what: a listing belongs to the host that registered it, and passes to another member
// only when that host has been silent for two keep-alive periods (the member the session elected
// then says that it hosts). A member's public address is the one its cookie proved; a request
// from another address moves nobody, and a relay side binds only from its member's public IP.
// One public address holds a few listings, members and relays at most.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "codecs/coordinator_wire.h"
#include "server/rate_limiter.h"

namespace coordinator {

using coordinator_wire::Endpoint;
using Clock = std::chrono::steady_clock;

struct RegistryOptions {
  // A member not heard from for this long is gone; a session without members goes with it.
  std::chrono::milliseconds expire{10000};
  // How often the games say they are alive. A host silent for two of these periods may be
  // replaced in the listing by the member that says it hosts now.
  std::chrono::milliseconds keepalive{2000};
  // A relayed pair with no traffic for this long is closed.
  std::chrono::milliseconds relay_idle{30000};
  std::size_t max_sessions = 10000;
  std::size_t max_members = 16;  // per session, joiners still on their way included
  std::size_t max_relays = 256;  // relayed pairs at once, two ports each
  // What the relay forwards for one session, each second (and at most this much at once).
  std::size_t relay_bytes_per_second = 512 * 1024;
  std::size_t relay_packets_per_second = 4000;
  // What the relay forwards for everyone together, each second.
  std::size_t relay_total_bytes_per_second = 16 << 20;
  // Registrations and joins one address may make at once; one more every minute/N after. The
  // same for a whole IPv4 /24.
  std::size_t joins_per_minute = 120;
  std::size_t network_joins_per_minute = 480;
  // What one public IP address may hold at once.
  std::size_t sessions_per_address = 3;
  std::size_t members_per_address = 32;
  std::size_t relays_per_address = 32;
  std::size_t list_rows = 50;
};

struct RegistryStats {
  std::size_t sessions = 0;
  std::size_t members = 0;
  std::size_t relays = 0;
  std::uint64_t relayed = 0;  // datagrams forwarded
  std::uint64_t dropped = 0;  // datagrams at a relay port that were not forwarded
};

// Where a datagram leaves from: the main port, the check port, or one side of a relay.
struct Port {
  enum class Kind : std::uint8_t { kMain, kCheck, kRelay };
  Kind kind = Kind::kMain;
  std::uint64_t relay = 0;
  int side = 0;
  bool operator==(const Port&) const = default;
};

struct Send {
  Port from;
  Endpoint to;
  coordinator_wire::Bytes bytes;
};

// What the registry wants done after one event.
struct Actions {
  std::vector<Send> sends;
  // The datagram that arrived at a relay side goes on unchanged, from `forward_from` to
  // `forward_to` (only OnRelay sets it).
  bool forward = false;
  Port forward_from;
  Endpoint forward_to;
  std::vector<std::string> notes;  // log lines, without their time

  void Clear();
};

// The relay's sockets belong to the socket loop; the registry asks it for a pair and gives the
// pair back.
class RelayPorts {
 public:
  virtual ~RelayPorts() = default;
  // Two sockets for relay `id`: their ports, or nullopt when none can be had.
  virtual std::optional<std::array<std::uint16_t, 2>> Open(std::uint64_t id) = 0;
  virtual void Close(std::uint64_t id) = 0;
};

class Registry {
 public:
  // `random` gives unpredictable numbers (ids, secrets, tokens, the cookie key).
  Registry(RegistryOptions options, RelayPorts& ports, std::function<std::uint64_t()> random);

  void OnMain(std::span<const std::uint8_t> bytes, const Endpoint& from, Clock::time_point now,
              Actions& out);
  void OnCheck(std::span<const std::uint8_t> bytes, const Endpoint& from, Clock::time_point now,
               Actions& out);
  void OnRelay(std::uint64_t relay, int side, std::span<const std::uint8_t> bytes,
               const Endpoint& from, Clock::time_point now, Actions& out);
  // Silent members and idle relays go, hosts not yet known reachable are checked; a few times
  // a second.
  void Tick(Clock::time_point now, Actions& out);

  // The list as GET /games answers it: games of the app `app_hex` (a game named `name_hex`
  // first), each address's first game before any address's second, then games with room, the
  // newest first.
  std::string GameList(std::string_view app_hex, std::string_view name_hex) const;
  RegistryStats Stats() const;

 private:
  struct Member {
    std::uint32_t handle = 0;
    std::uint64_t secret = 0;
    Endpoint pub;
    std::vector<Endpoint> locals;
    Clock::time_point seen;
    bool reachable = false;
    std::uint64_t check_nonce = 0;
    int checks_left = 0;
    Clock::time_point next_check;
    Clock::time_point notices_from;  // the notices this member caused
    int notices = 0;
  };
  struct Session {
    std::uint64_t id = 0;
    coordinator_wire::Guid app{};
    coordinator_wire::Guid instance{};
    std::string name;
    int players = 0;
    int limit = 0;
    std::uint32_t host = 0;   // 0: no host the coordinator can reach
    std::uint32_t owner = 0;  // the public IP the listing counts against: its host's
    std::map<std::uint32_t, Member> members;
    Clock::time_point created;
    // The relay's budget: what may still be forwarded, refilled with time.
    double bytes = 0;
    double packets = 0;
    Clock::time_point refilled;
  };
  struct RelaySide {
    std::uint16_t port = 0;
    std::uint64_t token = 0;
    std::uint32_t handle = 0;
    Endpoint bound;
  };
  struct Relay {
    std::uint64_t session = 0;
    std::uint32_t owner = 0;  // the public IP of the member that asked for it
    std::array<RelaySide, 2> sides;
    Clock::time_point active;
  };
  // What one public IP holds.
  struct Held {
    std::size_t sessions = 0;
    std::size_t members = 0;
    std::size_t relays = 0;
  };
  using Game = std::pair<coordinator_wire::Guid, coordinator_wire::Guid>;  // app, instance
  using Datagram = coordinator_wire::Datagram;

  void Register(const Datagram& d, const Endpoint& from, Clock::time_point now, Actions& out);
  void Join(const Datagram& d, const Endpoint& from, Clock::time_point now, Actions& out);
  void KeepAlive(const Datagram& d, const Endpoint& from, Clock::time_point now, Actions& out);
  void Introduce(const Datagram& d, const Endpoint& from, Clock::time_point now, Actions& out);
  void MakeRelay(const Datagram& d, const Endpoint& from, Clock::time_point now, Actions& out);
  void Leave(const Datagram& d, const Endpoint& from, Clock::time_point now, Actions& out);

  // The answer to a registration that lists `m` as the host of `s`.
  void Listed(const Datagram& d, Session& s, const Member& m, const Endpoint& from, Actions& out);
  // The member the credentials name, seen now from its own public IP; nullptr (and a refusal
  // sent) if none.
  Member* Authenticate(const Datagram& d, const Endpoint& from, Clock::time_point now,
                       Session** session, Actions& out);
  // A request naming another member of the asker's session (`d.target`): the asker, with the
  // target in `*target`, if both are known and the asker may cause another notice; else nullptr
  // and a refusal sent.
  Member* AskerAndTarget(const Datagram& d, const Endpoint& from, Clock::time_point now,
                         Session** session, Member** target, Actions& out);
  bool CookieOk(const coordinator_wire::Guid& cookie, const Endpoint& from, Clock::time_point now,
                Actions& out) const;
  coordinator_wire::Guid Cookie(const Endpoint& from, std::int64_t bucket) const;
  // Counts a registration or join of `from` against its address and network.
  bool Allowed(const Endpoint& from, Clock::time_point now);
  bool MayNotify(Member& m, Clock::time_point now);
  // The old host has been silent long enough for another member to take the listing.
  bool HostGone(const Session& s, Clock::time_point now) const;

  Member& AddMember(Session& s, std::uint32_t handle, std::uint64_t secret, const Endpoint& from,
                    const std::vector<Endpoint>& locals, Clock::time_point now);
  // A member proved a new public address (with a cookie).
  void MoveMember(Member& m, const Endpoint& to);
  void SetHost(Session& s, const Member& m);
  void RemoveMember(Session& s, std::uint32_t handle, const char* why, Actions& out);
  void EraseSession(std::uint64_t id, Actions& out);
  void CloseRelays(std::uint64_t session, std::uint32_t handle);
  const Member* MemberOf(std::uint64_t session, std::uint32_t handle) const;
  Held& HeldBy(std::uint32_t ip) { return held_[ip]; }
  Held HeldNow(std::uint32_t ip) const;
  void Release(std::uint32_t ip, std::size_t Held::*what);
  void Expire(Clock::time_point now, Actions& out);
  void SendChecks(Clock::time_point now, Actions& out);
  static void Send(Actions& out, Port from, const Endpoint& to, const Datagram& d);
  static void Refuse(Actions& out, coordinator_wire::Refusal why, const Endpoint& to);
  std::uint64_t Random64();

  RegistryOptions options_;
  RelayPorts& ports_;
  std::function<std::uint64_t()> random_;
  world::RateLimiter join_limiter_;
  world::RateLimiter network_limiter_;
  std::array<std::uint64_t, 4> cookie_key_{};
  std::unordered_map<std::uint64_t, Session> sessions_;
  std::map<Game, std::uint64_t> by_game_;
  std::map<std::uint64_t, Relay> relays_;
  std::uint64_t next_relay_ = 0;
  std::unordered_map<std::uint32_t, Held> held_;
  // The whole relay's byte budget.
  double total_bytes_ = 0;
  Clock::time_point total_refilled_;
  std::uint64_t relayed_ = 0;
  std::uint64_t dropped_ = 0;
};

std::string FormatEndpoint(const Endpoint& e);

}  // namespace coordinator
