// The datagrams of Internet games and the coordinator's list: what is accepted, that nothing
// else is (another version's datagrams included), and that no answer or notice outgrows the
// request that causes it.
#include "codecs/coordinator_wire.h"

#include <gtest/gtest.h>

namespace {

using namespace coordinator_wire;

// Every field gets a distinct nonzero value, so a field that Encode or Decode drops or misplaces
// shows up when the decoded datagram is encoded again; each kind writes only the fields it
// carries.
Datagram Full(Kind kind) {
  Datagram d;
  d.kind = kind;
  d.app.fill(0xA1);
  d.instance.fill(0xB2);
  d.cookie.fill(0xC3);
  d.session = 0x1122334455667788ull;
  d.secret = 0x99AABBCCDDEEFF00ull;
  d.token = 0x0102030405060708ull;
  d.nonce = 0x1020304050607080ull;
  d.handle = 0xDEADBEEF;
  d.target = 0xFEEDFACE;
  d.host = 0x12345678;
  d.you = {0x0A000002, 47702};
  d.peer = {0xC6120001, 47703};
  d.locals = {{0x0A000002, 47702}, {0xC0A80105, 47702}, {0xAC100001, 1}, {0x7F000001, 2}};
  d.players = 3;
  d.limit = 6;
  d.flags = 1;
  d.state = 2;
  d.reason = Refusal::kNoHost;
  d.relay_port = 50001;
  d.name = std::string(40, 'n');  // cut to what the wire carries
  d.prev_session = 7;
  d.prev_handle = 8;
  d.prev_secret = 9;
  return d;
}

// Each kind must come back from Decode and encode to the same bytes. A RequestSize of 0 marks
// kinds with no fixed size, whose length is not compared.
TEST(CoordinatorWire, EveryKindRoundTripsAtItsSize) {
  for (Kind kind : {Kind::kRegister, Kind::kJoin,      Kind::kKeepAlive,  Kind::kIntroduce,
                    Kind::kRelay,    Kind::kLeave,     Kind::kChallenge,  Kind::kRegistered,
                    Kind::kJoined,   Kind::kAlive,     Kind::kIntroduced, Kind::kRelayed,
                    Kind::kRefused,  Kind::kIntro,     Kind::kRelayOffer, Kind::kCheck,
                    Kind::kCheckAck, Kind::kRelayBind, Kind::kRelayBound, Kind::kProbe,
                    Kind::kProbeAck}) {
    const Datagram d = Full(kind);
    const Bytes bytes = Encode(d);
    if (RequestSize(kind) != 0) {
      EXPECT_EQ(bytes.size(), RequestSize(kind)) << int(kind);
    }
    const auto back = Decode(bytes);
    ASSERT_TRUE(back) << int(kind);
    EXPECT_EQ(back->kind, kind);
    EXPECT_EQ(Encode(*back), bytes) << "kind " << int(kind) << " carries every field it sends";
  }
  const auto reg = Decode(Encode(Full(Kind::kRegister)));
  // The 40-character name comes back as 31 characters, the most a register datagram carries.
  EXPECT_EQ(reg->name, std::string(31, 'n'));
  EXPECT_EQ(reg->locals.size(), 4u);
  EXPECT_EQ(reg->prev_secret, 9u);
  const auto joined = Decode(Encode(Full(Kind::kJoined)));
  EXPECT_EQ(joined->peer, (Endpoint{0xC6120001, 47703}));
  EXPECT_EQ(joined->host, 0x12345678u);
}

// Each caused datagram, at its largest, is compared with the request at its smallest, so no answer
// or notice is bigger than what prompted it.
TEST(CoordinatorWire, NothingAnsweredOutgrowsItsRequest) {
  // Each request with the answers and notices it may cause, at their largest.
  struct Case {
    Kind request;
    std::vector<Kind> caused;
  };
  const std::vector<Case> cases = {
      {Kind::kRegister, {Kind::kChallenge, Kind::kRegistered, Kind::kRefused, Kind::kCheck}},
      {Kind::kJoin, {Kind::kChallenge, Kind::kJoined, Kind::kRefused, Kind::kCheck}},
      {Kind::kKeepAlive, {Kind::kAlive, Kind::kRefused}},
      {Kind::kIntroduce, {Kind::kIntroduced, Kind::kIntro, Kind::kRefused}},
      {Kind::kRelay, {Kind::kRelayed, Kind::kRelayOffer, Kind::kRefused}},
      {Kind::kRelayBind, {Kind::kRelayBound}},
      {Kind::kCheck, {Kind::kCheckAck}},
      {Kind::kProbe, {Kind::kProbeAck}},
  };
  for (const Case& c : cases) {
    Datagram request = Full(c.request);
    // Register and join are shrunk to no local addresses and an empty name, their smallest form;
    // other requests keep four addresses.
    request.locals.resize(c.request == Kind::kRegister || c.request == Kind::kJoin ? 0 : 4);
    request.name.clear();
    const std::size_t size = Encode(request).size();
    for (Kind k : c.caused)
      EXPECT_LE(Encode(Full(k)).size(), size) << int(k) << " for " << int(c.request);
  }
}

// Decode takes only the exact length and content for a kind. It refuses a datagram one byte short,
// nonzero padding, a trailing byte, an unknown kind, a kind value where the version belongs, a
// refusal reason out of range, or more addresses announced than carried.
TEST(CoordinatorWire, OnlyTheExactShapeIsAccepted) {
  Bytes keepalive = Encode(Full(Kind::kKeepAlive));
  Bytes short_one(keepalive.begin(), keepalive.end() - 1);
  Bytes padded_dirty = keepalive;
  padded_dirty.back() = 1;
  Bytes probe_long = Encode(Full(Kind::kProbe));
  probe_long.push_back(0);
  Bytes unknown = keepalive;
  unknown[5] = 99;
  Bytes no_version = keepalive;
  no_version[4] = 3;  // a kind where the version is, as before versions
  Bytes bad_reason = Encode(Full(Kind::kRefused));
  bad_reason.back() = 9;
  Datagram many = Full(Kind::kIntroduced);
  Bytes too_many = Encode(many);
  too_many[6 + 4 + 6 + 1] = 5;  // five addresses announced, four carried
  for (const Bytes& bad : {Bytes{}, Bytes{'K', 'V', 'N', 'T'}, short_one, padded_dirty, probe_long,
                           unknown, no_version, bad_reason, too_many})
    EXPECT_FALSE(Decode(bad)) << bad.size();
  // LooksLikeOurs is looser than Decode: it rejects the discovery datagram and the unversioned
  // shape, but accepts a higher version byte, which Decode then refuses.
  EXPECT_FALSE(LooksLikeOurs(Bytes{0x4B, 0x56, 0x53, 0x44, 0x81, 2})) << "a discovery datagram";
  EXPECT_FALSE(LooksLikeOurs(no_version));
  EXPECT_TRUE(LooksLikeOurs(keepalive));
  // Another version's: taken off the session socket as ours, and never read.
  Bytes other = keepalive;
  other[4] = wire_version::kCurrent + 1;
  EXPECT_TRUE(LooksLikeOurs(other));
  EXPECT_FALSE(Decode(other));
}

// Each list line holds a version, a 16-hex session, a 32-hex instance, players, limit, a reachable
// flag of 0 or 1 and the name as hex bytes. Every noise line breaks one rule and is skipped.
TEST(CoordinatorWire, GameListSkipsWhatDoesNotFit) {
  ListedGame pond;
  pond.session = 0xABCDEF0123456789ull;
  pond.instance.fill(0x44);
  pond.name = "Pond";
  pond.players = 2;
  pond.limit = 6;
  pond.reachable = true;
  ListedGame lake = pond;
  lake.session = 1;
  lake.name = "\xCE\xE7\xE5\xF0\xEE";  // cp1251
  lake.reachable = false;
  const std::string text = FormatGameList({pond, lake});
  const std::string instance(32, '4');
  const std::string noise =
      "garbage\n"
      "81 0000000000000000 " +
      instance +
      " 1 6 0 41\n"  // session 0
      "81 0000000000000002 " +
      instance +
      " 1 6 2 41\n"  // reachable is 0 or 1
      "81 0000000000000003 " +
      instance.substr(1) +
      " 1 6 0 41\n"  // instance too short
      "81 0000000000000004 " +
      instance +
      " 1 6 0 4\n"  // half a byte of name
      "81 0000000000000005 " +
      instance +
      " 1 6 0 \n"  // no name
      "81 0000000000000006 " +
      instance +
      " 1 6 0 41 more\n"  // this version has no more
      "01 0000000000000007 " +
      instance +
      " 1 6 0 41\n"  // not a version
      "0000000000000008 " +
      instance + " 1 6 0 41\n";  // as before versions
  // The noise comes first, so the real games must still parse after rejected lines. The second
  // argument caps the number of games returned, as the call with 1 shows.
  const auto games = ParseGameList(noise + text, 10);
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].session, pond.session);
  EXPECT_EQ(games[0].name, "Pond");
  EXPECT_EQ(games[0].players, 2);
  EXPECT_TRUE(games[0].reachable);
  EXPECT_EQ(games[0].version, wire_version::kCurrent);
  EXPECT_EQ(games[1].name, lake.name);
  EXPECT_FALSE(games[1].reachable);
  EXPECT_EQ(ParseGameList(text, 1).size(), 1u);
  // Both the instance and the name travel in the path as hex of their bytes.
  EXPECT_EQ(GameListPath(pond.instance, "Pond"),
            "/games?app=" + std::string(32, '4') + "&name=506f6e64");

  // A coordinator of another version: its games are listed with their version, from the fields
  // every version keeps, whatever follows them.
  const auto other =
      ParseGameList("82 0000000000000009 " + instance + " 3 6 1 41 later fields\n", 10);
  ASSERT_EQ(other.size(), 1u);
  // A coordinator of another version is read from the leading fields, and its trailing words are
  // ignored.
  EXPECT_EQ(other[0].version, 0x82);
  EXPECT_EQ(other[0].name, "A");
  EXPECT_EQ(other[0].players, 3);
}

// Only plain http with a host is taken; the port defaults to 80 when absent. A missing scheme,
// https, an empty host, user info, a path, a non-numeric port, and ports 0 and 70000 all fail.
TEST(CoordinatorWire, HttpAddressesToHostAndPort) {
  struct Case {
    const char* url;
    const char* host;
    int port;
  };
  for (const Case& c :
       {Case{"http://127.0.0.1:8090", "127.0.0.1", 8090},
        Case{"http://games.example.org/", "games.example.org", 80}, Case{"http://h:1", "h", 1}}) {
    const auto got = ParseHttpAddress(c.url);
    ASSERT_TRUE(got) << c.url;
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
  }
  for (const char* bad : {"", "127.0.0.1:8090", "https://h:1", "http://", "http://h:0",
                          "http://h:70000", "http://h:1/games", "http://u@h:1", "http://h:x"})
    EXPECT_FALSE(ParseHttpAddress(bad)) << bad;
}

}  // namespace
