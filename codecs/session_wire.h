// The byte layouts of the session service: discovery datagrams (UDP) and the service's own
// packets (over ENet). Every sender and receiver goes through these; decoders accept only the
// exact shape of this version and reject everything else.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/wire_version.h"

namespace session_wire {

using Guid = std::array<std::uint8_t, 16>;
using Bytes = std::vector<std::uint8_t>;

// Session and player names travel as one length byte and at most this many bytes.
constexpr std::size_t kMaxNameLength = 31;
// The largest game message the service carries, and the largest packet carrying one (with the
// packet's version and kind before it).
constexpr std::size_t kMaxDataLength = 65535;
constexpr std::size_t kMaxPacketLength = kMaxDataLength + 2;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional) to its 16 bytes in text order.
std::optional<Guid> ParseGuid(std::string_view text);
std::string FormatGuid(const Guid& guid);

// Names longer than the wire allows are cut, never refused.
std::string ClipName(std::string_view name);

// ---- Discovery datagrams ----
//
// "KVSD", the version, the kind, then the kind's fields. So that games of every version find each
// other, every version keeps the request as it is and the start of the reply (up to the name):
// a search lists a game of another version from that part alone and never reads the rest.

// A request is padded to a fixed size no reply can exceed, so that answering never amplifies.
constexpr std::size_t kRequestSize = 80;

struct DiscoveryRequest {
  std::uint8_t version = wire_version::kCurrent;  // the searcher's; answered whatever it is
  Guid app{};
  std::uint64_t token = 0;
};

struct DiscoveryReply {
  std::uint8_t version = wire_version::kCurrent;
  std::uint64_t token = 0;
  Guid instance{};
  // How many sessions the answering address serves: a search of that address is complete once
  // this many have answered.
  std::uint8_t count = 1;
  std::string name;
  // This version's part: where the session is joined, and how full it is. Carried and read only
  // when `version` is this build's.
  std::uint16_t session_port = 0;
  std::uint8_t players = 0;
  std::uint8_t limit = 0;
};

// The one responder that owns a machine's discovery port answers for every session there; the
// others tell it over loopback what they host, and withdraw when they stop.
struct DiscoveryRegister {
  Guid app{};
  bool withdraw = false;
  bool loopback_only = false;  // a session bound to loopback is not offered to other machines
  Guid instance{};
  std::uint16_t session_port = 0;
  std::uint8_t players = 0;
  std::uint8_t limit = 0;
  std::string name;
};

Bytes EncodeRequest(const DiscoveryRequest& request);
std::optional<DiscoveryRequest> DecodeRequest(std::span<const std::uint8_t> bytes);
Bytes EncodeReply(const DiscoveryReply& reply);
std::optional<DiscoveryReply> DecodeReply(std::span<const std::uint8_t> bytes);
Bytes EncodeRegister(const DiscoveryRegister& reg);
std::optional<DiscoveryRegister> DecodeRegister(std::span<const std::uint8_t> bytes);

// ---- Packets between peers ----
//
// The version, the kind, then the kind's fields. A packet of another version is never decoded;
// a joiner of another version is sent away with kOtherVersionCode, which every version keeps.

enum class PacketKind : std::uint8_t {
  kHello = 1,      // joiner -> host: which application and instance, and the player's name
  kWelcome = 2,    // host -> joiner: its identity and the members with their addresses
  kRefuse = 3,     // host -> joiner: why not
  kJoined = 4,     // host -> members: a newcomer, with the key it will present to them
  kLeft = 5,       // host -> members: a member is gone
  kMeshHello = 6,  // newcomer -> member: identity and key as the host announced them
  kMeshOk = 7,     // member -> newcomer: accepted
  kData = 8,       // a game message
  kReport = 9,     // member -> host: the link to a member is gone, and why
  kRoster = 10,    // new host -> members: who is in the session now
  kContact = 11,   // member -> members: its place at the coordinator of Internet games
};

enum class LinkLoss : std::uint8_t { kTimeout = 1, kBye = 2, kAbuse = 3 };

// What a closed connection's disconnect carries: an orderly departure, "you are not in my
// session (any more)", or "your packets are of another version"; anything else is a time-out or a
// refusal.
constexpr std::uint32_t kByeCode = 0x4B56;
constexpr std::uint32_t kKickCode = 0x4B4B;
constexpr std::uint32_t kOtherVersionCode = 0x4B4F;

enum class RefuseReason : std::uint8_t {
  kFull = 1,
  kUnknownInstance = 2,
  kNotHost = 3,
  kRunning = 4,  // the host has closed its session to newcomers while its match runs
};

// A member's handle at the coordinator of Internet games (0: it has none), by which a newcomer
// asks to be introduced to it or relayed to it.
struct MemberRecord {
  std::uint32_t id = 0;
  std::uint32_t seq = 0;  // join order; the oldest member has the smallest
  std::uint32_t ip = 0;   // host order; 0 = the address the receiver reached the host at
  std::uint16_t port = 0;
  std::uint32_t handle = 0;
  std::string name;
};

struct Hello {
  Guid app{};
  Guid instance{};
  std::uint32_t handle = 0;
  std::string name;
};

struct Welcome {
  std::uint32_t id = 0;
  std::uint32_t seq = 0;
  std::uint64_t key = 0;
  std::uint8_t limit = 0;
  std::uint64_t listing = 0;          // the session's id at the coordinator; 0: not listed there
  std::vector<MemberRecord> members;  // oldest first, the host among them
};

struct Joined {
  std::uint32_t id = 0;
  std::uint32_t seq = 0;
  std::uint64_t key = 0;
  std::uint32_t handle = 0;
  std::string name;
};

struct Contact {
  std::uint64_t listing = 0;
  std::uint32_t handle = 0;
};

struct MeshHello {
  Guid instance{};
  std::uint32_t id = 0;
  std::uint64_t key = 0;
};

struct Report {
  std::uint32_t id = 0;
  LinkLoss why = LinkLoss::kTimeout;
};

// One decoded packet; `kind` says which of the members holds its content.
struct Packet {
  PacketKind kind = PacketKind::kData;
  Hello hello;
  Welcome welcome;
  RefuseReason refuse = RefuseReason::kFull;
  Joined joined;
  std::uint32_t left_id = 0;
  MeshHello mesh;
  Bytes data;
  Report report;
  std::vector<Joined> roster;  // oldest first
  Contact contact;
};

Bytes EncodeHello(const Hello& hello);
Bytes EncodeWelcome(const Welcome& welcome);
Bytes EncodeRefuse(RefuseReason reason);
Bytes EncodeJoined(const Joined& joined);
Bytes EncodeLeft(std::uint32_t id);
Bytes EncodeMeshHello(const MeshHello& mesh);
Bytes EncodeMeshOk();
Bytes EncodeData(std::span<const std::uint8_t> payload);
Bytes EncodeReport(const Report& report);
Bytes EncodeRoster(const std::vector<Joined>& members);
Bytes EncodeContact(const Contact& contact);
std::optional<Packet> DecodePacket(std::span<const std::uint8_t> bytes);
// Whether the bytes start as a packet of a version other than this build's.
bool OfAnotherVersion(std::span<const std::uint8_t> bytes);

// ---- What the service hands to its user ----

// System notices reach the user as messages from sender 0 whose first four bytes (little-endian)
// are one of these types, followed by the player's identifier and short name where it applies.
enum SystemType : std::uint32_t {
  kSysCreatePlayer = 3,
  kSysDestroyPlayer = 5,
  kSysSessionLost = 0x31,
  kSysHost = 0x101,
  kSysSendComplete = 0x10D,
  // Beyond the platform's own types: who hosts now (every peer gets it), and a link dropped
  // because traffic with that player went past what the session holds.
  kSysHostChanged = 0x8101,
  kSysLinkDropped = 0x8102,
};

// Notices that name a player.
bool NamesPlayer(std::uint32_t type);

Bytes EncodeSystem(std::uint32_t type, std::uint32_t id = 0, std::string_view name = {});

struct SystemNotice {
  std::uint32_t type = 0;
  std::uint32_t id = 0;
  std::string name;
};
// Type alone for notices without a player; type, id and name for those that name one.
std::optional<SystemNotice> DecodeSystem(std::span<const std::uint8_t> bytes);

}  // namespace session_wire
