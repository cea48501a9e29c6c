/*
 * Turns coordinator datagrams into bytes and back, and writes and reads the text list of games.
 * Encode writes the magic, the current version and the kind, then that kind's fields through a
 * Writer, and pads requests with zeros to RequestSize. Decode checks the magic and the version,
 * and checks the exact length of a request. It then reads the same fields in the same order
 * through a Reader. A request's padding must be all zeros, and any other kind may have no bytes
 * left over. The private Put/Get pairs keep both directions on one layout. Each game in the list
 * is one space-separated line, with ids and names in hex.
 */
#include "codecs/coordinator_wire.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "codecs/wire_io.h"

namespace coordinator_wire {
namespace {

using wire_io::Reader;
using wire_io::Writer;

// The four bytes at the start of every datagram. The version byte sits at offset 4 and the kind at
// offset 5.
constexpr std::array<std::uint8_t, 4> kMagic = {'K', 'V', 'N', 'T'};

// An endpoint is six bytes: the ip, then the port. GetEndpoint must read them in this same order.
void Put(Writer& w, const Endpoint& e) {
  w.U32(e.ip);
  w.U16(e.port);
}

Endpoint GetEndpoint(Reader& r) {
  Endpoint e;
  e.ip = r.U32();
  e.port = r.U16();
  return e;
}

// Writes a count byte, then at most kMaxLocals endpoints, and drops any extra addresses without a
// sign. With six locals and kMaxLocals 4, it writes count 4 and then 24 bytes, 25 bytes in all.
void PutLocals(Writer& w, const std::vector<Endpoint>& locals) {
  const std::size_t n = std::min(locals.size(), kMaxLocals);
  w.U8(static_cast<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) Put(w, locals[i]);
}

// A count above kMaxLocals is rejected before any endpoint is read. Endpoints are appended to
// `out`, which is not cleared. The loop stops at the first failed read, and the final Ok reports
// that failure.
bool GetLocals(Reader& r, std::vector<Endpoint>& out) {
  const std::size_t n = r.U8();
  if (n > kMaxLocals) return false;
  for (std::size_t i = 0; i < n && r.Ok(); ++i) out.push_back(GetEndpoint(r));
  return r.Ok();
}

// Twenty bytes in the order session, handle, secret. KeepAlive, Introduce, Relay, Leave and
// Registered all share this block, so GetCredentials must mirror it exactly.
void PutCredentials(Writer& w, const Datagram& d) {
  w.U64(d.session);
  w.U32(d.handle);
  w.U64(d.secret);
}

void GetCredentials(Reader& r, Datagram& d) {
  d.session = r.U64();
  d.handle = r.U32();
  d.secret = r.U64();
}

// Exactly the values of Kind: requests 1–6, answers, notices and check 16–26, relay 32–33, probes
// 48–49. A kind added to the enum must be added here too, or LooksLikeOurs and Decode reject it.
bool Known(std::uint8_t kind) {
  return (kind >= 1 && kind <= 6) || (kind >= 16 && kind <= 26) || kind == 32 || kind == 33 ||
         kind == 48 || kind == 49;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Odd length or any non-hex character gives nullopt, and "4a" gives one byte 0x4a. Empty text
// gives an empty string, not nullopt, so callers must check for emptiness themselves.
std::optional<std::string> Unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// Succeeds only if the whole text is a number that fits T. from_chars accepts no '+' and no
// spaces, and it reports overflow as an error. So "70000" fails for a uint16_t port, and "8080x"
// fails because end stops short.
template <typename T>
bool Number(std::string_view text, int base, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Splits on every single space and keeps empty fields. Using <= lets a trailing empty field still
// be pushed. "a  b" gives "a", "", "b", and an empty line gives one empty field. Tracing "a b":
// "a", then at=2 finds no space, so "b", then at=4 ends the loop.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= line.size()) {
    const std::size_t space = line.find(' ', at);
    const std::size_t end = space == std::string_view::npos ? line.size() : space;
    out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

// The high nibble comes first, so 0xA5 gives "a5". An empty span gives "".
std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Only kinds a peer sends to be answered have a size, and Decode requires exactly that many bytes
// for them. As examples, KeepAlive's fields take 6+20+3=29 bytes and Introduce's take 6+20+4+1=31.
// Join takes between 59 and 83 bytes, depending on its locals. Each is padded up to the size
// returned here.
std::size_t RequestSize(Kind kind) {
  switch (kind) {
    case Kind::kRegister:
      return 160;
    case Kind::kJoin:
      return 96;
    case Kind::kIntroduce:
    case Kind::kRelay:
      return 56;
    case Kind::kKeepAlive:
    case Kind::kLeave:
    case Kind::kRelayBind:
      return 32;
    default:
      return 0;
  }
}

// Needs at least magic, version and kind. The kind is checked only for the current version,
// because another version may number its kinds differently. Decode then drops every other version
// anyway.
bool LooksLikeOurs(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 6 || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()) ||
      !wire_version::IsVersion(bytes[4]))
    return false;
  return bytes[4] != wire_version::kCurrent || Known(bytes[5]);
}

// Each case must write exactly the fields, in the order, that the matching case in Decode reads. A
// kind value outside the switch gets only the six header bytes.
Bytes Encode(const Datagram& d) {
  Writer w;
  w.Raw(kMagic);
  w.U8(wire_version::kCurrent);
  w.U8(static_cast<std::uint8_t>(d.kind));
  switch (d.kind) {
    case Kind::kRegister:
      w.Raw(d.app);
      w.Raw(d.instance);
      w.Raw(d.cookie);
      w.U8(d.limit);
      w.U8(d.players);
      w.Name(d.name);
      PutLocals(w, d.locals);
      w.U64(d.prev_session);
      w.U32(d.prev_handle);
      w.U64(d.prev_secret);
      break;
    case Kind::kJoin:
      w.Raw(d.app);
      w.U64(d.session);
      w.Raw(d.cookie);
      PutLocals(w, d.locals);
      w.U32(d.prev_handle);
      w.U64(d.prev_secret);
      break;
    case Kind::kKeepAlive:
      PutCredentials(w, d);
      w.U8(d.flags);
      w.U8(d.players);
      w.U8(d.limit);
      break;
    case Kind::kIntroduce:
    case Kind::kRelay:
      PutCredentials(w, d);
      w.U32(d.target);
      w.U8(d.flags);
      break;
    case Kind::kLeave:
      PutCredentials(w, d);
      break;
    case Kind::kChallenge:
      w.Raw(d.cookie);
      break;
    case Kind::kRegistered:
      PutCredentials(w, d);
      Put(w, d.you);
      break;
    case Kind::kJoined:
      w.U32(d.handle);
      w.U64(d.secret);
      Put(w, d.you);
      w.U32(d.host);
      Put(w, d.peer);
      w.U8(d.flags);
      PutLocals(w, d.locals);
      break;
    case Kind::kAlive:
      Put(w, d.you);
      w.U8(d.flags);
      break;
    case Kind::kIntroduced:
      w.U32(d.target);
      Put(w, d.peer);
      w.U8(d.flags);
      PutLocals(w, d.locals);
      break;
    case Kind::kRelayed:
      w.U32(d.target);
      w.U16(d.relay_port);
      w.U64(d.token);
      break;
    case Kind::kRefused:
      w.U8(static_cast<std::uint8_t>(d.reason));
      break;
    case Kind::kIntro:
      w.U64(d.session);
      w.U32(d.handle);
      Put(w, d.peer);
      PutLocals(w, d.locals);
      break;
    case Kind::kRelayOffer:
      w.U64(d.session);
      w.U32(d.handle);
      w.U16(d.relay_port);
      w.U64(d.token);
      break;
    case Kind::kCheck:
    case Kind::kCheckAck:
      w.U64(d.session);
      w.U64(d.nonce);
      break;
    case Kind::kRelayBind:
      w.U64(d.token);
      break;
    case Kind::kRelayBound:
      w.U8(d.state);
      break;
    case Kind::kProbe:
    case Kind::kProbeAck:
      w.Raw(d.instance);
      w.U32(d.handle);
      w.U32(d.target);
      break;
  }
  Bytes out = w.Take();
  // Padding only grows the buffer and never cuts fields. For example, a 29-byte KeepAlive gains
  // three zero bytes to reach 32, while kinds whose size is 0 are left as written.
  if (const std::size_t size = RequestSize(d.kind); out.size() < size) out.resize(size, 0);
  return out;
}

std::optional<Datagram> Decode(std::span<const std::uint8_t> bytes) {
  // LooksLikeOurs accepts other versions, so the version is checked again here. Passing that check
  // also means the kind is one Known accepts, so every kind reaching the switch below has a case.
  if (!LooksLikeOurs(bytes) || bytes[4] != wire_version::kCurrent) return std::nullopt;
  Datagram d;
  d.kind = static_cast<Kind>(bytes[5]);
  const std::size_t size = RequestSize(d.kind);
  // A request of any other length, such as a 31-byte KeepAlive, is dropped before any field is
  // read.
  if (size != 0 && bytes.size() != size) return std::nullopt;
  // Fields start after the magic, version and kind.
  Reader r(bytes.subspan(6));
  switch (d.kind) {
    case Kind::kRegister:
      d.app = r.Array<16>();
      d.instance = r.Array<16>();
      d.cookie = r.Array<16>();
      d.limit = r.U8();
      d.players = r.U8();
      d.name = r.Name();
      if (!GetLocals(r, d.locals)) return std::nullopt;
      d.prev_session = r.U64();
      d.prev_handle = r.U32();
      d.prev_secret = r.U64();
      break;
    case Kind::kJoin:
      d.app = r.Array<16>();
      d.session = r.U64();
      d.cookie = r.Array<16>();
      if (!GetLocals(r, d.locals)) return std::nullopt;
      d.prev_handle = r.U32();
      d.prev_secret = r.U64();
      break;
    case Kind::kKeepAlive:
      GetCredentials(r, d);
      d.flags = r.U8();
      d.players = r.U8();
      d.limit = r.U8();
      break;
    case Kind::kIntroduce:
    case Kind::kRelay:
      GetCredentials(r, d);
      d.target = r.U32();
      d.flags = r.U8();
      break;
    case Kind::kLeave:
      GetCredentials(r, d);
      break;
    case Kind::kChallenge:
      d.cookie = r.Array<16>();
      break;
    case Kind::kRegistered:
      GetCredentials(r, d);
      d.you = GetEndpoint(r);
      break;
    case Kind::kJoined:
      d.handle = r.U32();
      d.secret = r.U64();
      d.you = GetEndpoint(r);
      d.host = r.U32();
      d.peer = GetEndpoint(r);
      d.flags = r.U8();
      if (!GetLocals(r, d.locals)) return std::nullopt;
      break;
    case Kind::kAlive:
      d.you = GetEndpoint(r);
      d.flags = r.U8();
      break;
    case Kind::kIntroduced:
      d.target = r.U32();
      d.peer = GetEndpoint(r);
      d.flags = r.U8();
      if (!GetLocals(r, d.locals)) return std::nullopt;
      break;
    case Kind::kRelayed:
      d.target = r.U32();
      d.relay_port = r.U16();
      d.token = r.U64();
      break;
    case Kind::kRefused: {
      const std::uint8_t why = r.U8();
      // Only the four Refusal values are accepted; any other byte drops the datagram.
      if (why < 1 || why > 4) return std::nullopt;
      d.reason = static_cast<Refusal>(why);
      break;
    }
    case Kind::kIntro:
      d.session = r.U64();
      d.handle = r.U32();
      d.peer = GetEndpoint(r);
      if (!GetLocals(r, d.locals)) return std::nullopt;
      break;
    case Kind::kRelayOffer:
      d.session = r.U64();
      d.handle = r.U32();
      d.relay_port = r.U16();
      d.token = r.U64();
      break;
    case Kind::kCheck:
    case Kind::kCheckAck:
      d.session = r.U64();
      d.nonce = r.U64();
      break;
    case Kind::kRelayBind:
      d.token = r.U64();
      break;
    case Kind::kRelayBound:
      d.state = r.U8();
      // Only 1 (this side bound) or 2 (both sides) is accepted.
      if (d.state < 1 || d.state > 2) return std::nullopt;
      break;
    case Kind::kProbe:
    case Kind::kProbeAck:
      d.instance = r.Array<16>();
      d.handle = r.U32();
      d.target = r.U32();
      break;
  }
  // Single reads are not checked one by one; this one check after the switch catches any read past
  // the end.
  if (!r.Ok()) return std::nullopt;
  if (size != 0) {
    // The padding is zeros: one shape only.
    for (std::uint8_t pad : r.Rest())
      if (pad != 0) return std::nullopt;
  } else if (!r.AtEnd()) {
    // Answers, notices and probes are not padded, so even one trailing byte rejects them.
    return std::nullopt;
  }
  return d;
}

// The app becomes 32 hex characters. The preferred name is cut to kMaxNameLength bytes and
// hex-encoded, so spaces or '&' in it cannot break the query; "Ab" becomes "&name=4162". An empty
// name leaves the parameter out.
std::string GameListPath(const Guid& app, std::string_view preferred) {
  std::string path = "/games?app=" + Hex(app);
  if (!preferred.empty()) {
    path += "&name=" + Hex({reinterpret_cast<const std::uint8_t*>(preferred.data()),
                            std::min(preferred.size(), session_wire::kMaxNameLength)});
  }
  return path;
}

// Each line holds the version as two hex digits, the session as 16 zero-padded hex digits, the
// instance in hex, then the counts in decimal, reachable as 0 or 1, and the clipped name in hex.
// Every line ends in '\n', the last one too. ParseGameList checks exactly these widths.
std::string FormatGameList(const std::vector<ListedGame>& games) {
  std::string out;
  for (const ListedGame& g : games) {
    // Sixteen digits plus the terminator; a 64-bit value never needs more than 16 hex digits.
    char session[17];
    std::snprintf(session, sizeof session, "%016llx", static_cast<unsigned long long>(g.session));
    const std::string name = session_wire::ClipName(g.name);
    out += Hex({&g.version, 1}) + " " + std::string(session) + " " + Hex(g.instance) + " " +
           std::to_string(g.players) + " " + std::to_string(g.limit) + " " +
           (g.reachable ? "1" : "0") + " " +
           Hex({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}) + "\n";
  }
  return out;
}

// A bad line is skipped rather than failing the whole list. `max` counts accepted games, not lines
// read. A final line with no '\n' is still parsed, and an empty line yields one empty field, so it
// is skipped.
std::vector<ListedGame> ParseGameList(std::string_view text, std::size_t max) {
  std::vector<ListedGame> out;
  std::size_t at = 0;
  while (at < text.size() && out.size() < max) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const auto fields = Fields(text.substr(at, end - at));
    at = end + 1;
    ListedGame g;
    // Another version's line may go on past the fields every version keeps; this one's may not.
    if (fields.size() < 7 || fields[0].size() != 2 || !Number(fields[0], 16, g.version) ||
        !wire_version::IsVersion(g.version) ||
        (g.version == wire_version::kCurrent && fields.size() != 7) || fields[1].size() != 16 ||
        fields[2].size() != 32)
      continue;
    // The width checks above mean a valid instance unhexes to 16 bytes, and the name to half its
    // field's length.
    const auto instance = Unhex(fields[2]);
    const auto name = Unhex(fields[6]);
    // Session 0 is rejected. Players and limit parse as int, so "-1" parses but fails the range
    // 0–255. Reachable must be exactly "0" or "1". The name must be non-empty and at most
    // kMaxNameLength bytes once decoded.
    if (!Number(fields[1], 16, g.session) || g.session == 0 || !instance || !name ||
        !Number(fields[3], 10, g.players) || !Number(fields[4], 10, g.limit) ||
        (fields[5] != "0" && fields[5] != "1") || name->empty() ||
        name->size() > session_wire::kMaxNameLength || g.players < 0 || g.players > 255 ||
        g.limit < 0 || g.limit > 255)
      continue;
    std::copy(instance->begin(), instance->end(), g.instance.begin());
    g.name = *name;
    g.reachable = fields[5] == "1";
    out.push_back(std::move(g));
  }
  return out;
}

std::optional<HostPort> ParseHttpAddress(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  url.remove_prefix(kScheme.size());
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (url.empty() || url.find('/') != std::string_view::npos) return std::nullopt;
  HostPort out;
  const std::size_t colon = url.rfind(':');
  if (colon == std::string_view::npos) {
    out.host = std::string(url);
    out.port = 80;
  } else {
    out.host = std::string(url.substr(0, colon));
    if (!Number(url.substr(colon + 1), 10, out.port) || out.port == 0) return std::nullopt;
  }
  if (out.host.empty() || out.host.find_first_of(" []@?#") != std::string::npos)
    return std::nullopt;
  return out;
}

}  // namespace coordinator_wire
