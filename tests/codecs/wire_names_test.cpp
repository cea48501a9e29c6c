// Names on the session wire: a length byte above 31 is refused by every decoder that reads one,
// even when that many bytes follow.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "codecs/session_wire.h"

namespace {

using namespace session_wire;

// Each case encodes a name of the longest allowed length, which must round-trip, then rewrites it
// as a 32-byte name with a matching length byte; the decode must then fail, so the refusal comes
// from the cap and not from a buffer that is too short.
TEST(SessionWireNames, LengthByteAboveThirtyOneIsRefused) {
  struct Case {
    const char* what;
    // Bytes whose last field is the name given.
    std::function<Bytes(const std::string&)> encode;
    std::function<std::optional<std::string>(const Bytes&)> decode;
  };
  // A failed DecodePacket gives nullopt, never an empty name, so a refused packet cannot compare
  // equal to a decoded one.
  auto packet_name = [](const Bytes& b, auto field) -> std::optional<std::string> {
    auto p = DecodePacket(b);
    if (!p) return std::nullopt;
    return field(*p);
  };
  const Case cases[] = {
      {"discovery reply",  // of another version, which ends with the name
       [](const std::string& name) {
         DiscoveryReply r;
         // Another version's reply is used because only it ends with the name, which the offset
         // arithmetic below relies on.
         r.version = wire_version::kCurrent + 1;
         r.name = name;
         return EncodeReply(r);
       },
       [](const Bytes& b) -> std::optional<std::string> {
         auto r = DecodeReply(b);
         if (!r) return std::nullopt;
         return r->name;
       }},
      {"hello",
       [](const std::string& name) {
         return EncodeHello({{}, {}, 0, name});
       },
       [&](const Bytes& b) {
         return packet_name(b, [](const Packet& p) { return p.hello.name; });
       }},
      {"joined",
       [](const std::string& name) {
         // A zero first field is refused on its own (see the "zero id" case in wire_test.cpp), so
         // 7 keeps the name length as the only cause of refusal.
         return EncodeJoined({7, 2, 99, 0, name});
       },
       [&](const Bytes& b) {
         return packet_name(b, [](const Packet& p) { return p.joined.name; });
       }},
      {"welcome member",
       [](const std::string& name) {
         Welcome w;
         w.id = 7;
         w.limit = 6;
         w.members.push_back({1, 1, 0, 47702, 0, name});
         return EncodeWelcome(w);
       },
       [&](const Bytes& b) -> std::optional<std::string> {
         return packet_name(b, [](const Packet& p) {
           // Any member count other than one gives "?", which never equals the expected name.
           return p.welcome.members.size() == 1 ? p.welcome.members[0].name : std::string("?");
         });
       }},
      {"player notice",
       [](const std::string& name) { return EncodeSystem(kSysCreatePlayer, 7, name); },
       [](const Bytes& b) -> std::optional<std::string> {
         auto n = DecodeSystem(b);
         if (!n) return std::nullopt;
         return n->name;
       }},
  };
  const std::string longest(kMaxNameLength, 'n');
  ASSERT_EQ(longest.size(), 31u);
  for (const Case& c : cases) {
    Bytes bytes = c.encode(longest);
    EXPECT_EQ(c.decode(bytes), longest) << c.what;
    // One byte more, and the length byte says so.
    const std::size_t length_at = bytes.size() - 32;
    ASSERT_EQ(bytes[length_at], 31) << c.what;
    bytes[length_at] = 32;
    bytes.push_back('n');
    EXPECT_EQ(c.decode(bytes), std::nullopt) << c.what;
  }
}

}  // namespace
