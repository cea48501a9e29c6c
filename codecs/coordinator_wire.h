// The byte layouts of Internet games: the datagrams between a peer and the coordinator (its
// main port, its check port and its relay ports), the probes peers send each other to open
// their routers, and the coordinator's list of games as the game reads it over HTTP.
//
// A datagram is "KVNT", the version, the kind, then the kind's fields. Every datagram a peer asks
// with is padded to a fixed size for its kind, and every answer and every notice it causes is no
// larger than that request, so the coordinator never sends more than it was sent. Decoders accept
// only the exact shape of a kind of this version.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/session_wire.h"
#include "codecs/wire_version.h"

namespace coordinator_wire {

using session_wire::Bytes;
using session_wire::Guid;

struct Endpoint {
  std::uint32_t ip = 0;  // host order
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
  bool Empty() const { return ip == 0 || port == 0; }
};

// The addresses a peer sees for itself on its own network interfaces.
constexpr std::size_t kMaxLocals = 4;

enum class Kind : std::uint8_t {
  // Peer to the coordinator's main port.
  kRegister = 1,   // a host lists its session: app, instance, name, counts, its own addresses
  kJoin = 2,       // a joiner (or a member that met the session elsewhere) takes a place in it
  kKeepAlive = 3,  // a member is still there; a host also gives its player count
  kIntroduce = 4,  // "tell member T that I want to reach it"
  kRelay = 5,      // "give T and me a relay"
  kLeave = 6,      // a member is gone for good
  // The coordinator's answers, on the port asked.
  kChallenge = 16,   // repeat the request with this cookie: proves the address is yours
  kRegistered = 17,  // the session's id, the host's handle and secret, its public address
  kJoined = 18,      // the joiner's handle and secret, and how to reach the host
  kAlive = 19,       // the member's public address as the coordinator sees it now
  kIntroduced = 20,  // how to reach T; T has been told of the asker
  kRelayed = 21,     // the relay port where T is reached, and the asker's token for it
  kRefused = 22,
  // The coordinator's notices to a member, caused by another member's request.
  kIntro = 23,       // member F wants to reach you: send probes to these addresses
  kRelayOffer = 24,  // member F is reached through this relay port: bind to it with the token
  // The check port's question to a host, and its answer: can the host be reached unasked?
  kCheck = 25,
  kCheckAck = 26,
  // Peer and relay port.
  kRelayBind = 32,   // the peer's token: its address becomes this side of the relay
  kRelayBound = 33,  // state 1: this side is bound; 2: both sides are
  // Peer to peer, on their session sockets.
  kProbe = 48,
  kProbeAck = 49,
};

enum class Refusal : std::uint8_t {
  kUnknown = 1,  // no such session, or not a member of it (the coordinator may have restarted)
  kFull = 2,     // the coordinator or the session has no room
  kNoHost = 3,   // the session has no host the coordinator can reach
  kBusy = 4,     // too many requests from this address
};

// Flags of kKeepAlive.
constexpr std::uint8_t kHosting = 1;
// Flags of kIntroduce: where else the member may be reached, without telling it yet.
constexpr std::uint8_t kLookUpOnly = 1;

// One datagram; `kind` says which fields it carries (see Encode in the source for each layout).
struct Datagram {
  Kind kind = Kind::kProbe;
  Guid app{};
  Guid instance{};
  Guid cookie{};
  std::uint64_t session = 0;
  std::uint64_t secret = 0;
  std::uint64_t token = 0;
  std::uint64_t nonce = 0;
  std::uint32_t handle = 0;  // the sender's handle; in answers and notices, the member meant
  std::uint32_t target = 0;  // the member asked about; in probes, the one probed
  std::uint32_t host = 0;    // the host's handle (kJoined)
  Endpoint you;              // the receiver's public address as the coordinator sees it
  Endpoint peer;             // the other member's public address
  std::vector<Endpoint> locals;
  std::uint8_t players = 0;
  std::uint8_t limit = 0;
  // kKeepAlive: kHosting; kIntroduce: kLookUpOnly; kJoined, kIntroduced, kAlive: 1 = reachable
  // unasked.
  std::uint8_t flags = 0;
  std::uint8_t state = 0;  // kRelayBound
  Refusal reason = Refusal::kUnknown;
  std::uint16_t relay_port = 0;
  std::string name;
  // A place held before the coordinator restarted, claimed back (kRegister, kJoin); 0: none.
  std::uint64_t prev_session = 0;
  std::uint32_t prev_handle = 0;
  std::uint64_t prev_secret = 0;
};

// The size every request of this kind is padded to; 0 for answers, notices and probes.
std::size_t RequestSize(Kind kind);

Bytes Encode(const Datagram& d);
std::optional<Datagram> Decode(std::span<const std::uint8_t> bytes);
// Whether the bytes start like one of these datagrams, of this version or another (the session
// socket carries ENet's too).
bool LooksLikeOurs(std::span<const std::uint8_t> bytes);

// ---- The list of games, over HTTP ----

struct ListedGame {
  std::uint8_t version = wire_version::kCurrent;  // of the coordinator and every game it lists
  std::uint64_t session = 0;
  Guid instance{};
  std::string name;  // code page 1251
  int players = 0;
  int limit = 0;
  bool reachable = false;  // the host answered the coordinator's check unasked
};

// Lower-case hexadecimal, two digits a byte.
std::string Hex(std::span<const std::uint8_t> bytes);

// The path and query that ask for the games of `app`; a game named `preferred` is listed first.
std::string GameListPath(const Guid& app, std::string_view preferred);
// One line a game: "VERSION SESSION INSTANCE PLAYERS LIMIT REACHABLE NAME", numbers in hex where
// they are ids, the name as hex bytes. Every version keeps these seven fields and may add more
// after them, so that a game lists the games of a coordinator of another version.
std::string FormatGameList(const std::vector<ListedGame>& games);
// Lines that do not fit the shape are skipped; at most `max` games are taken.
std::vector<ListedGame> ParseGameList(std::string_view text, std::size_t max);

// "http://HOST:PORT[/]" to its host and port (80 when none is given); nullopt for anything else.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<HostPort> ParseHttpAddress(std::string_view url);

}  // namespace coordinator_wire
