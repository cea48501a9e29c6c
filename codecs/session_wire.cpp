/*
 * Encodes and decodes the session service's discovery datagrams, its packets between peers and the
 * system notices handed to the user, all on top of the wire_io Reader and Writer. Discovery
 * datagrams open with the magic, a version chosen by the caller and a kind (PutHeader, GetHeader),
 * while peer packets open with this build's version and a kind only (PacketWriter). Each decoder
 * reads fields in the order its encoder writes them. It checks the Reader's Ok state once, after a
 * run of reads, rather than after each read. Most decoders also require the input to end right
 * after the last field.
 */
#include "codecs/session_wire.h"

#include <algorithm>

#include "codecs/wire_io.h"

namespace session_wire {
namespace {

using wire_io::Reader;
using wire_io::Writer;

// Discovery kinds have their own numbering. The magic sets datagrams apart, so these values may
// repeat PacketKind's without confusion.
constexpr std::array<std::uint8_t, 4> kDiscoveryMagic = {'K', 'V', 'S', 'D'};
constexpr std::uint8_t kRequestKind = 1;
constexpr std::uint8_t kReplyKind = 2;
constexpr std::uint8_t kRegisterKind = 3;

// Accepts digits in either case and returns -1 for anything else; ParseGuid refuses the whole text
// on -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The range 1..11 matches kHello..kContact. DecodePacket casts to PacketKind only after this
// check, so a new kind must widen the upper bound here.
bool KnownKind(std::uint8_t kind) { return kind >= 1 && kind <= 11; }

void PutHeader(Writer& w, std::uint8_t version, std::uint8_t kind) {
  w.Raw(kDiscoveryMagic);
  w.U8(version);
  w.U8(kind);
}

// The magic and a version of any build; the version read is returned.
std::optional<std::uint8_t> GetHeader(Reader& r, std::uint8_t kind) {
  // The magic is compared first, so any datagram without "KVSD" is refused before its version is
  // looked at.
  if (r.Array<4>() != kDiscoveryMagic) return std::nullopt;
  const std::uint8_t version = r.U8();
  // Short-circuiting means the kind byte is read only for a known version. The Ok check catches
  // input too short for the header, whose reads may have yielded defaults that happened to compare
  // equal.
  if (!wire_version::IsVersion(version) || r.U8() != kind || !r.Ok()) return std::nullopt;
  return version;
}

// Unlike PutHeader, the version here is always this build's, because DecodePacket refuses any
// other.
Writer PacketWriter(PacketKind kind) {
  Writer w;
  w.U8(wire_version::kCurrent);
  w.U8(static_cast<std::uint8_t>(kind));
  return w;
}

}  // namespace

std::optional<Guid> ParseGuid(std::string_view text) {
  // Braces are stripped only as a pair around exactly 36 characters; one brace alone leaves the
  // length wrong and the text is refused.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  Guid out{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int v = HexValue(text[i]);
    if (v < 0) return std::nullopt;
    // n counts hex digits, skipping dashes: an even n fills the high nibble and an odd n the low
    // one. For "1A", n=0 gives 0x10 and n=1 ORs in 0xA to make 0x1A, which relies on out starting
    // zeroed.
    out[n / 2] = static_cast<std::uint8_t>(out[n / 2] | (n % 2 ? v : v << 4));
    ++n;
  }
  return out;
}

std::string FormatGuid(const Guid& guid) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out = "{";
  for (std::size_t i = 0; i < guid.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 digit groups ParseGuid expects,
    // so parsing the output yields the same 16 bytes.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[guid[i] >> 4];
    out += kHex[guid[i] & 15];
  }
  return out + "}";
}

std::string ClipName(std::string_view name) {
  // Cuts by bytes, never refuses: a 40-byte name becomes its first 31 bytes.
  return std::string(name.substr(0, std::min(name.size(), kMaxNameLength)));
}

Bytes EncodeRequest(const DiscoveryRequest& request) {
  Writer w;
  PutHeader(w, request.version, kRequestKind);
  w.Raw(request.app);
  w.U64(request.token);
  Bytes out = w.Take();
  // Pads the header, app and token with zeros up to kRequestSize. DecodeRequest accepts only that
  // size with zero padding.
  out.resize(kRequestSize, 0);
  return out;
}

std::optional<DiscoveryRequest> DecodeRequest(std::span<const std::uint8_t> bytes) {
  // The exact size is checked before any read, so a request of any other length is refused
  // regardless of its content.
  if (bytes.size() != kRequestSize) return std::nullopt;
  Reader r(bytes);
  DiscoveryRequest out;
  const auto version = GetHeader(r, kRequestKind);
  if (!version) return std::nullopt;
  out.version = *version;
  out.app = r.Array<16>();
  out.token = r.U64();
  if (!r.Ok()) return std::nullopt;
  // The padding is zeros: one shape only.
  for (std::uint8_t pad : r.Rest())
    if (pad != 0) return std::nullopt;
  return out;
}

Bytes EncodeReply(const DiscoveryReply& reply) {
  Writer w;
  PutHeader(w, reply.version, kReplyKind);
  w.U64(reply.token);
  w.Raw(reply.instance);
  w.U8(reply.count);
  w.Name(reply.name);
  // The port, players and limit follow the name only in this build's version. A reply carrying
  // another version number ends at the name, as DecodeReply expects.
  if (reply.version == wire_version::kCurrent) {
    w.U16(reply.session_port);
    w.U8(reply.players);
    w.U8(reply.limit);
  }
  return w.Take();
}

std::optional<DiscoveryReply> DecodeReply(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  DiscoveryReply out;
  const auto version = GetHeader(r, kReplyKind);
  if (!version) return std::nullopt;
  out.version = *version;
  out.token = r.U64();
  out.instance = r.Array<16>();
  out.count = r.U8();
  out.name = r.Name();
  // A count of 0 would mean the address serves no sessions, so such a reply is refused.
  if (!r.Ok() || out.count == 0) return std::nullopt;
  // Another version's part is its own: the game is listed from what came before.
  if (out.version != wire_version::kCurrent) return out;
  out.session_port = r.U16();
  out.players = r.U8();
  out.limit = r.U8();
  // Port 0 is refused because joiners would have nowhere to connect; AtEnd refuses trailing bytes.
  if (!r.AtEnd() || out.session_port == 0) return std::nullopt;
  return out;
}

Bytes EncodeRegister(const DiscoveryRegister& reg) {
  Writer w;
  // Always written in this build's version, which is the only version DecodeRegister accepts.
  PutHeader(w, wire_version::kCurrent, kRegisterKind);
  w.Raw(reg.app);
  // Flags byte: bit 0 withdraw, bit 1 loopback_only. The decoder refuses any value above 3.
  w.U8(static_cast<std::uint8_t>((reg.withdraw ? 1 : 0) | (reg.loopback_only ? 2 : 0)));
  w.Raw(reg.instance);
  w.U16(reg.session_port);
  w.U8(reg.players);
  w.U8(reg.limit);
  w.Name(reg.name);
  return w.Take();
}

std::optional<DiscoveryRegister> DecodeRegister(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  DiscoveryRegister out;
  // Neighbours answered for must speak this version: their replies are written in it.
  if (GetHeader(r, kRegisterKind) != wire_version::kCurrent) return std::nullopt;
  out.app = r.Array<16>();
  std::uint8_t flags = r.U8();
  out.instance = r.Array<16>();
  out.session_port = r.U16();
  out.players = r.U8();
  out.limit = r.U8();
  out.name = r.Name();
  if (!r.AtEnd() || flags > 3 || out.session_port == 0) return std::nullopt;
  out.withdraw = (flags & 1) != 0;
  out.loopback_only = (flags & 2) != 0;
  return out;
}

Bytes EncodeHello(const Hello& hello) {
  Writer w = PacketWriter(PacketKind::kHello);
  w.Raw(hello.app);
  w.Raw(hello.instance);
  w.U32(hello.handle);
  w.Name(hello.name);
  return w.Take();
}

Bytes EncodeWelcome(const Welcome& welcome) {
  Writer w = PacketWriter(PacketKind::kWelcome);
  w.U32(welcome.id);
  w.U32(welcome.seq);
  w.U64(welcome.key);
  w.U8(welcome.limit);
  w.U64(welcome.listing);
  // The count byte and the loop share the 255 cap, so the count always matches the records
  // written; members past the 255th are dropped.
  w.U8(static_cast<std::uint8_t>(std::min<std::size_t>(welcome.members.size(), 255)));
  for (std::size_t i = 0; i < welcome.members.size() && i < 255; ++i) {
    const MemberRecord& m = welcome.members[i];
    w.U32(m.id);
    w.U32(m.seq);
    w.U32(m.ip);
    w.U16(m.port);
    w.U32(m.handle);
    w.Name(m.name);
  }
  return w.Take();
}

Bytes EncodeRefuse(RefuseReason reason) {
  Writer w = PacketWriter(PacketKind::kRefuse);
  w.U8(static_cast<std::uint8_t>(reason));
  return w.Take();
}

Bytes EncodeJoined(const Joined& joined) {
  Writer w = PacketWriter(PacketKind::kJoined);
  w.U32(joined.id);
  w.U32(joined.seq);
  w.U64(joined.key);
  w.U32(joined.handle);
  w.Name(joined.name);
  return w.Take();
}

Bytes EncodeLeft(std::uint32_t id) {
  Writer w = PacketWriter(PacketKind::kLeft);
  w.U32(id);
  return w.Take();
}

Bytes EncodeMeshHello(const MeshHello& mesh) {
  Writer w = PacketWriter(PacketKind::kMeshHello);
  w.Raw(mesh.instance);
  w.U32(mesh.id);
  w.U64(mesh.key);
  return w.Take();
}

Bytes EncodeMeshOk() { return PacketWriter(PacketKind::kMeshOk).Take(); }

Bytes EncodeData(std::span<const std::uint8_t> payload) {
  Writer w = PacketWriter(PacketKind::kData);
  w.Raw(payload);
  return w.Take();
}

Bytes EncodeReport(const Report& report) {
  Writer w = PacketWriter(PacketKind::kReport);
  w.U32(report.id);
  w.U8(static_cast<std::uint8_t>(report.why));
  return w.Take();
}

Bytes EncodeRoster(const std::vector<Joined>& members) {
  Writer w = PacketWriter(PacketKind::kRoster);
  w.U8(static_cast<std::uint8_t>(std::min<std::size_t>(members.size(), 255)));
  for (std::size_t i = 0; i < members.size() && i < 255; ++i) {
    w.U32(members[i].id);
    w.U32(members[i].seq);
    w.U64(members[i].key);
    w.U32(members[i].handle);
    w.Name(members[i].name);
  }
  return w.Take();
}

Bytes EncodeContact(const Contact& contact) {
  Writer w = PacketWriter(PacketKind::kContact);
  w.U64(contact.listing);
  w.U32(contact.handle);
  return w.Take();
}

std::optional<Packet> DecodePacket(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  // Only this build's version is decoded. OfAnotherVersion tells a peer of another version apart
  // from bytes that are no packet at all.
  if (r.U8() != wire_version::kCurrent) return std::nullopt;
  std::uint8_t kind = r.U8();
  if (!r.Ok() || !KnownKind(kind)) return std::nullopt;
  Packet p;
  p.kind = static_cast<PacketKind>(kind);
  switch (p.kind) {
    case PacketKind::kHello:
      p.hello.app = r.Array<16>();
      p.hello.instance = r.Array<16>();
      p.hello.handle = r.U32();
      p.hello.name = r.Name();
      break;
    case PacketKind::kWelcome: {
      p.welcome.id = r.U32();
      p.welcome.seq = r.U32();
      p.welcome.key = r.U64();
      p.welcome.limit = r.U8();
      p.welcome.listing = r.U64();
      std::size_t count = r.U8();
      // The loop also stops once the Reader fails, so a short packet claiming 255 members stops
      // there rather than building more records from a failed Reader.
      for (std::size_t i = 0; i < count && r.Ok(); ++i) {
        MemberRecord m;
        m.id = r.U32();
        m.seq = r.U32();
        m.ip = r.U32();
        m.port = r.U16();
        m.handle = r.U32();
        m.name = r.Name();
        // Id 0 is refused for members, and below for the welcome's own id.
        if (m.id == 0) return std::nullopt;
        p.welcome.members.push_back(std::move(m));
      }
      if (p.welcome.id == 0) return std::nullopt;
      break;
    }
    case PacketKind::kRefuse: {
      std::uint8_t reason = r.U8();
      // The range 1..4 matches RefuseReason, so the cast below always names a listed reason.
      if (reason < 1 || reason > 4) return std::nullopt;
      p.refuse = static_cast<RefuseReason>(reason);
      break;
    }
    case PacketKind::kJoined:
      p.joined.id = r.U32();
      p.joined.seq = r.U32();
      p.joined.key = r.U64();
      p.joined.handle = r.U32();
      p.joined.name = r.Name();
      if (p.joined.id == 0) return std::nullopt;
      break;
    case PacketKind::kLeft:
      p.left_id = r.U32();
      break;
    case PacketKind::kMeshHello:
      p.mesh.instance = r.Array<16>();
      p.mesh.id = r.U32();
      p.mesh.key = r.U64();
      break;
    case PacketKind::kMeshOk:
      break;
    case PacketKind::kData:
      // Bounding the payload by kMaxDataLength keeps a data packet within kMaxPacketLength, its
      // two header bytes included.
      if (r.Left() > kMaxDataLength) return std::nullopt;
      p.data = r.Rest();
      break;
    case PacketKind::kReport: {
      p.report.id = r.U32();
      std::uint8_t why = r.U8();
      // The range 1..3 matches LinkLoss, and a report about member 0 is refused.
      if (p.report.id == 0 || why < 1 || why > 3) return std::nullopt;
      p.report.why = static_cast<LinkLoss>(why);
      break;
    }
    case PacketKind::kRoster: {
      std::size_t count = r.U8();
      for (std::size_t i = 0; i < count && r.Ok(); ++i) {
        Joined m;
        m.id = r.U32();
        m.seq = r.U32();
        m.key = r.U64();
        m.handle = r.U32();
        m.name = r.Name();
        if (m.id == 0) return std::nullopt;
        p.roster.push_back(std::move(m));
      }
      break;
    }
    case PacketKind::kContact:
      p.contact.listing = r.U64();
      p.contact.handle = r.U32();
      // Handle 0 means no place at the coordinator, so a contact carrying it says nothing and is
      // refused.
      if (p.contact.handle == 0) return std::nullopt;
      break;
  }
  // Every kind must use up all its bytes. kData took Rest, so this check never refuses it.
  if (!r.AtEnd()) return std::nullopt;
  return p;
}

bool OfAnotherVersion(std::span<const std::uint8_t> bytes) {
  // Requires a known version number, so empty input or a stray first byte is not taken for another
  // build.
  return !bytes.empty() && wire_version::IsVersion(bytes[0]) && bytes[0] != wire_version::kCurrent;
}

bool NamesPlayer(std::uint32_t type) {
  return type == kSysCreatePlayer || type == kSysDestroyPlayer || type == kSysHostChanged ||
         type == kSysLinkDropped;
}

// Notices have no version or kind header: the type comes first, and the id and name follow only
// for types that name a player.
Bytes EncodeSystem(std::uint32_t type, std::uint32_t id, std::string_view name) {
  Writer w;
  w.U32(type);
  if (NamesPlayer(type)) {
    w.U32(id);
    w.Name(name);
  }
  return w.Take();
}

std::optional<SystemNotice> DecodeSystem(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  SystemNotice out;
  out.type = r.U32();
  if (!r.Ok()) return std::nullopt;
  if (NamesPlayer(out.type)) {
    out.id = r.U32();
    out.name = r.Name();
    if (!r.AtEnd()) return std::nullopt;
  }
  return out;
}

}  // namespace session_wire
