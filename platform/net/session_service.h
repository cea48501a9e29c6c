// The peer-to-peer session service the game's session component stands on: search, create,
// join, send to players, and a queue of what arrived. Implementations are thread-safe; arrivals
// are queued and announced through the waker, and the user takes them on its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/session_wire.h"

namespace session {

// The default pair: searches go to the first port, sessions are hosted from the second one up.
constexpr std::uint16_t kDefaultDiscoveryPort = 47701;
constexpr std::uint16_t kDefaultSessionPort = 47702;

// The LastError of a join the host refused because its match runs (SetJoinable(false)): the
// game tells it from the other failures by it.
inline constexpr std::string_view kJoinRefusedRunning = "the game is already running";

// How far a search reaches and where sessions listen.
enum class Scope {
  kLoopback,  // this machine only: bound to 127.0.0.1, searches 127.255.255.255
  kLan,       // broadcast on every interface; a typed address is ignored
  kInternet,  // the typed address only
  kAny,       // the typed address when one is given, else the broadcast search
};

// The ways a link between two players can take. A player opening a link tries them in this
// order, each for a short while: straight to an address of the other; through both routers at
// once after the coordinator has introduced the two (hole punching); through the coordinator's
// relay.
enum class Way : std::uint8_t { kDirect = 1, kPunched = 2, kRelayed = 4 };
constexpr unsigned kAllWays = 7;
const char* WayName(Way way);  // "direct", "punched", "relayed"

struct Config {
  session_wire::Guid app{};
  Scope scope = Scope::kAny;
  std::string host_name;  // blank or a single space: search the local network
  std::uint16_t discovery_port = kDefaultDiscoveryPort;
  std::uint16_t session_port = kDefaultSessionPort;
  int lan_search_ms = 1000;
  int address_search_ms = 2000;
  // The coordinator of Internet games: its host and its UDP port (the port of its HTTP address).
  // Empty: none, and sessions are found and joined on the network alone, as ever.
  std::string coordinator_host;
  std::uint16_t coordinator_port = 0;
  // The ways links may take (Way bits); tests and benchmarks narrow them.
  unsigned ways = kAllWays;
  // How often a member tells the coordinator it is still there (it forgets members after 10 s).
  int keepalive_ms = 2000;
};

struct FoundSession {
  std::string name;
  session_wire::Guid instance{};
  std::uint32_t ip = 0;  // host order
  std::uint16_t port = 0;
  int players = 0;
  int limit = 0;
  // An Internet game: its id at the coordinator, which tells a joiner how to reach its host.
  std::uint64_t listing = 0;
  bool reachable = false;  // its host answered the coordinator's check unasked
  // The version of the game's network formats it speaks: a game of another version is listed so
  // that players see it, but it cannot be joined (and only its name and instance are known).
  std::uint8_t version = wire_version::kCurrent;
  bool Joinable() const { return version == wire_version::kCurrent; }
};

struct Member {
  std::uint32_t id = 0;
  std::string name;
  bool host = false;
};

// What a peer holds for others, in bytes; each held message also counts kEntryCost for its
// bookkeeping. Sized for the game's traffic (messages of at most 12 bytes, a few hundred a
// second): a member that goes past a bound is disconnected with a link-dropped notice.
struct Limits {
  static constexpr std::size_t kEntryCost = 64;
  // A member's messages the game has not taken yet.
  static constexpr std::size_t kInboxPerMember = 512 * 1024;
  // What waits to go to one member, queued or unacknowledged.
  static constexpr std::size_t kOutboxPerMember = 512 * 1024;
  // A newcomer's messages held until the host confirms it; few such links at once.
  static constexpr std::size_t kHeldPerLink = 16 * 1024;
  static constexpr std::size_t kUnconfirmedLinks = 8;
  // The transport's own reassembly and ordering space, per connection.
  static constexpr std::size_t kTransportPerLink = 256 * 1024;
  // The game's sends not yet handed to the transport.
  static constexpr std::size_t kSendQueue = 1024 * 1024;
};

// Bytes currently held for others (inbox, outboxes, held newcomer messages, send queue) and
// the most ever held at once.
struct Usage {
  std::size_t held = 0;
  std::size_t peak = 0;
};

// One arrival: a game message from a player (from != 0), or a system notice (from == 0,
// encoded by session_wire::EncodeSystem).
struct Incoming {
  std::uint32_t from = 0;
  session_wire::Bytes data;
};

// How this peer's link to a member was made.
struct LinkInfo {
  std::uint32_t id = 0;
  Way way = Way::kDirect;
};

class Service {
 public:
  virtual ~Service() = default;

  // Blocks until the search is complete or its time is over; false when it could not run.
  virtual bool Search(std::vector<FoundSession>& found) = 0;
  virtual bool Create(const std::string& session_name, int max_players,
                      const std::string& player_name, Member& local) = 0;
  // On success `present` lists the members already there, oldest first, the host marked.
  virtual bool Join(const FoundSession& session, const std::string& player_name, Member& local,
                    std::vector<Member>& present) = 0;
  // The host closes its session to newcomers while its match runs, and opens it again: a joiner
  // is then refused, before any member hears of it, and its LastError says the game is running.
  // A new session starts open.
  virtual void SetJoinable(bool joinable) = 0;
  // to == 0: every other player. Dropped when no session is open or the player is unknown.
  // Never waits for the network.
  virtual void Send(std::uint32_t to, std::span<const std::uint8_t> data) = 0;
  virtual bool Next(Incoming& out) = 0;
  // Orderly departure; harmless when nothing is open.
  virtual void Leave() = 0;
  // Why the last Search, Create or Join failed, for people reading a log or a console.
  virtual std::string LastError() const = 0;
  virtual Usage BufferUsage() const = 0;
  // The links to the members this peer reaches now.
  virtual std::vector<LinkInfo> Links() const = 0;
};

// The service over ENet; nullptr when the transport cannot start.
std::unique_ptr<Service> MakeEnetService(const Config& config, std::function<void()> waker);

}  // namespace session
