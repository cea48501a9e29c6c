// The session service's byte layouts: what is accepted, that nothing else is, and that another
// version's packets are never read.
#include <gtest/gtest.h>

#include <tuple>

#include "codecs/session_wire.h"

namespace {

using namespace session_wire;

// Byte 0 must come from the first two hex digits and byte 15 from the last, so the GUID is held in
// written order; the rejects are an empty string, a missing hyphen, a non-hex digit and a
// truncated GUID.
TEST(SessionWire, ApplicationGuidParsesInTextOrder) {
  auto guid = ParseGuid("{B32EC6C6-E98A-42AC-833C-054165599DFD}");
  ASSERT_TRUE(guid);
  EXPECT_EQ((*guid)[0], 0xB3);
  EXPECT_EQ((*guid)[15], 0xFD);
  EXPECT_EQ(FormatGuid(*guid), "{B32EC6C6-E98A-42AC-833C-054165599DFD}");
  for (const char* bad : {"", "{B32EC6C6E98A-42AC-833C-054165599DFD}",
                          "{B32EC6C6-E98A-42AC-833C-054165599DFG}", "{B32EC6C6-E98A}"})
    EXPECT_FALSE(ParseGuid(bad)) << bad;
}

TEST(SessionWire, DiscoveryRoundTripsAndRepliesNeverOutgrowRequests) {
  DiscoveryRequest request;
  request.app = *ParseGuid("{B32EC6C6-E98A-42AC-833C-054165599DFD}");
  request.token = 0x0123456789ABCDEFull;
  Bytes req = EncodeRequest(request);
  ASSERT_EQ(req.size(), kRequestSize);
  auto back = DecodeRequest(req);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->token, request.token);

  DiscoveryReply reply;
  reply.token = request.token;
  reply.session_port = 47702;
  reply.players = 2;
  reply.limit = 6;
  reply.count = 3;
  reply.name = std::string(200, 'x');  // clipped to what the wire carries
  Bytes rep = EncodeReply(reply);
  // A reply may not be longer than a request, even with a 200-character name.
  EXPECT_LE(rep.size(), kRequestSize);
  auto got = DecodeReply(rep);
  ASSERT_TRUE(got);
  // The name comes back as its first kMaxNameLength characters.
  EXPECT_EQ(got->name, std::string(kMaxNameLength, 'x'));
  EXPECT_EQ(got->players, 2);
  EXPECT_EQ(got->count, 3);

  reply.name = "Pond";
  // 36 bytes of fixed fields, plus one length byte and the four bytes of "Pond".
  EXPECT_EQ(EncodeReply(reply).size(), 36u + 5u) << "a reply carries nothing beyond its fields";

  // Further sessions after the first, and where the rest begins.
  reply.more = {{Guid{1}, "Lake", 47703, 1, 6}};
  reply.next = 2;
  const auto longer = DecodeReply(EncodeReply(reply));
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->more, reply.more);
  EXPECT_EQ(longer->next, 2);
  // Encoding the decoded reply gives the same bytes, so decoding drops nothing that the encoder
  // writes.
  EXPECT_EQ(EncodeReply(*longer), EncodeReply(reply));
  request.first = 7;
  EXPECT_EQ(DecodeRequest(EncodeRequest(request))->first, 7);
  // A reply listing more than its machine serves, or sending on past it, or past the size of a
  // request, is not one.
  for (auto [count, next, names] :
       {std::tuple{2, 0, 3}, std::tuple{3, 3, 3}, std::tuple{9, 0, 5}}) {
    DiscoveryReply bad = reply;
    bad.count = static_cast<std::uint8_t>(count);
    bad.next = static_cast<std::uint8_t>(next);
    bad.more.assign(static_cast<std::size_t>(names) - 1, {Guid{3}, "Tarn", 1, 1, 1});
    EXPECT_FALSE(DecodeReply(EncodeReply(bad))) << count << " " << next << " " << names;
  }

  DiscoveryRegister reg;
  reg.app = request.app;
  reg.loopback_only = true;
  reg.session_port = 47703;
  reg.players = 2;
  reg.name = "Lake";
  auto reg_back = DecodeRegister(EncodeRegister(reg));
  ASSERT_TRUE(reg_back);
  EXPECT_TRUE(reg_back->loopback_only);
  EXPECT_FALSE(reg_back->withdraw);
  EXPECT_EQ(reg_back->name, "Lake");
  EXPECT_FALSE(DecodeRequest(EncodeRegister(reg))) << "kinds are not confused";
  EXPECT_FALSE(DecodeReply(EncodeRegister(reg)));
}

TEST(SessionWire, MalformedDatagramsAreRejected) {
  DiscoveryRequest request;
  request.token = 7;
  Bytes good_request = EncodeRequest(request);
  DiscoveryReply reply;
  reply.session_port = 1;
  reply.name = "Pond";
  Bytes good_reply = EncodeReply(reply);

  // Copies the bytes and overwrites the one at `at`, so each bad case differs from a good one in a
  // single byte.
  auto with = [](Bytes b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  // One byte short and one byte long: a request is accepted at one length only.
  Bytes short_request(good_request.begin(), good_request.end() - 1);
  Bytes long_request = good_request;
  long_request.push_back(0);
  // Byte 4 holds the version, and 1 is not a valid one; writing 1 into the padding at byte 31 or
  // into the last byte is also refused.
  for (const Bytes& bad :
       {Bytes{}, short_request, long_request, with(good_request, 0, 'X'),
        with(good_request, 4, 1),                             // not a version
        with(good_request, 5, 2), with(good_request, 31, 1),  // the padding follows `first`
        with(good_request, kRequestSize - 1, 1)})
    EXPECT_FALSE(DecodeRequest(bad));

  Bytes name_too_long = good_reply;
  // A name length of 200 is far over kMaxNameLength, while the bytes after it are unchanged.
  name_too_long[31] = 200;
  // Dropping the last byte cuts into the fields that follow the name.
  Bytes limit_cut(good_reply.begin(), good_reply.end() - 1);
  Bytes trailing = good_reply;
  trailing.push_back(0);
  for (const Bytes& bad :
       {Bytes{}, name_too_long, limit_cut, trailing, with(good_reply, 4, 1), with(good_reply, 5, 1),
        with(with(good_reply, 36, 0), 37, 0),  // no session port
        with(good_reply, 30, 0)})              // serves no session
    EXPECT_FALSE(DecodeReply(bad));
  // The untouched reply decodes, so each failure above comes from its one change.
  EXPECT_TRUE(DecodeReply(good_reply));
}

TEST(SessionWire, AnotherVersionIsListedFromWhatEveryVersionKeepsAndNeverReadFurther) {
  const std::uint8_t other = wire_version::kCurrent + 1;
  // Any version's searcher is answered: the request is the same in all of them.
  DiscoveryRequest request;
  request.version = other;
  request.token = 5;
  const auto asked = DecodeRequest(EncodeRequest(request));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->version, other);

  // A reply of another version: its name and instance are read, its own part is not.
  DiscoveryReply reply;
  reply.version = other;
  reply.token = 5;
  reply.instance.fill(7);
  reply.count = 2;
  reply.name = "Pond";
  Bytes bytes = EncodeReply(reply);
  // Three extra bytes after another version's reply are accepted, because that version's own part
  // is skipped, not checked.
  for (std::uint8_t b : {0xFF, 0x00, 0x13}) bytes.push_back(b);
  const auto got = DecodeReply(bytes);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->version, other);
  EXPECT_EQ(got->name, "Pond");
  EXPECT_EQ(got->instance, reply.instance);
  EXPECT_EQ(got->count, 2);
  // Port and players lie in the part specific to a version, so for another version they stay 0.
  EXPECT_EQ(got->session_port, 0);
  EXPECT_EQ(got->players, 0);

  // A neighbour of another version is not answered for.
  DiscoveryRegister reg;
  reg.session_port = 47703;
  reg.name = "Lake";
  Bytes registration = EncodeRegister(reg);
  ASSERT_TRUE(DecodeRegister(registration));
  // Byte 4 holds the version in a registration as well.
  registration[4] = other;
  EXPECT_FALSE(DecodeRegister(registration));

  // Packets of another version are never decoded, however well they are shaped otherwise.
  for (Bytes packet : {EncodeMeshOk(), EncodeLeft(3), EncodeData(Bytes{1, 2, 3, 4}),
                       EncodeRefuse(RefuseReason::kRunning)}) {
    ASSERT_TRUE(DecodePacket(packet));
    EXPECT_FALSE(OfAnotherVersion(packet));
    // Byte 0 of a packet is its version; changing only that byte makes the packet undecodable and
    // marks it as belonging to another version.
    packet[0] = other;
    EXPECT_FALSE(DecodePacket(packet));
    EXPECT_TRUE(OfAnotherVersion(packet));
  }
  // What came before versions: a kind where the version is, which is no version at all.
  EXPECT_FALSE(OfAnotherVersion(Bytes{8, 1, 2, 3, 4}));
}

TEST(SessionWire, PacketsRoundTripAndRejectBadShapes) {
  Welcome welcome;
  welcome.id = 9;
  welcome.seq = 3;
  welcome.key = 77;
  welcome.limit = 6;
  welcome.listing = 0x1122334455667788ull;
  welcome.members = {{1, 1, 0, 0, 0, "Ann"}, {5, 2, 0x7F000001, 47703, 0xABCD, "Bob"}};
  auto w = DecodePacket(EncodeWelcome(welcome));
  ASSERT_TRUE(w);
  ASSERT_EQ(w->kind, PacketKind::kWelcome);
  ASSERT_EQ(w->welcome.members.size(), 2u);
  EXPECT_EQ(w->welcome.members[1].port, 47703);
  EXPECT_EQ(w->welcome.members[1].name, "Bob");
  EXPECT_EQ(w->welcome.members[1].handle, 0xABCDu);
  EXPECT_EQ(w->welcome.listing, welcome.listing);

  auto j = DecodePacket(EncodeJoined({4, 5, 6, 8, "Cid"}));
  ASSERT_TRUE(j);
  EXPECT_EQ(j->joined.name, "Cid");
  EXPECT_EQ(j->joined.handle, 8u);
  auto running = DecodePacket(EncodeRefuse(RefuseReason::kRunning));
  ASSERT_TRUE(running);
  EXPECT_EQ(running->refuse, RefuseReason::kRunning);
  auto c = DecodePacket(EncodeContact({0x99, 0x42}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->contact.listing, 0x99u);
  EXPECT_EQ(c->contact.handle, 0x42u);
  auto d = DecodePacket(EncodeData(Bytes{1, 2, 3}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->data, (Bytes{1, 2, 3}));
  auto rep = DecodePacket(EncodeReport({7, LinkLoss::kBye}));
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->report.id, 7u);
  EXPECT_EQ(rep->report.why, LinkLoss::kBye);
  auto roster = DecodePacket(EncodeRoster({{1, 1, 0, 0, "Ann"}, {4, 3, 9, 5, "Cid"}}));
  ASSERT_TRUE(roster);
  ASSERT_EQ(roster->roster.size(), 2u);
  EXPECT_EQ(roster->roster[1].key, 9u);

  Bytes welcome_cut = EncodeWelcome(welcome);
  welcome_cut.pop_back();
  Bytes left_long = EncodeLeft(3);
  left_long.push_back(0);
  // A packet of this version made of these bytes.
  auto packet = [](std::initializer_list<std::uint8_t> rest) {
    // Every byte starts as kCurrent, then `rest` overwrites all but the first, which leaves the
    // version byte in front.
    Bytes out(rest.size() + 1, wire_version::kCurrent);
    std::copy(rest.begin(), rest.end(), out.begin() + 1);
    return out;
  };
  Bytes data_too_long = packet({8});
  // Kind 8 padded with 8s to one byte past kMaxPacketLength, while kMaxDataLength bytes of data
  // fill kMaxPacketLength exactly.
  data_too_long.resize(kMaxPacketLength + 1, 8);
  EXPECT_EQ(EncodeData(Bytes(kMaxDataLength, 8)).size(), kMaxPacketLength);
  // The rejects include a lone version byte, kinds 0 and 12, a welcome one byte short, a left
  // packet one byte long, zero ids in joined, report and roster, and a contact with a zero handle.
  for (const Bytes& bad :
       {Bytes{}, packet({}), packet({0}), packet({12}), packet({3, 0}), packet({3, 5}),
        packet({7, 0}), welcome_cut, left_long, EncodeJoined({0, 1, 1, 0, "zero id"}),
        data_too_long, packet({9, 7, 0, 0, 0, 4}), EncodeReport({0, LinkLoss::kTimeout}),
        EncodeRoster({{0, 1, 1, 0, "zero id"}}), packet({10, 1}), EncodeContact({1, 0})})
    EXPECT_FALSE(DecodePacket(bad)) << "kind " << (bad.size() < 2 ? -1 : bad[1]);
}

TEST(SessionWire, SystemNoticesCarryPlayerOnlyWhereItApplies) {
  auto add = DecodeSystem(EncodeSystem(kSysCreatePlayer, 42, "Ann"));
  ASSERT_TRUE(add);
  EXPECT_EQ(add->id, 42u);
  EXPECT_EQ(add->name, "Ann");
  // A host notice carries no player id or name, only four bytes.
  EXPECT_EQ(EncodeSystem(kSysHost).size(), 4u);
  // Five bytes, one more than a notice without a player, are refused.
  EXPECT_FALSE(DecodeSystem(Bytes{3, 0, 0, 0, 1}));
}

}  // namespace
