// Games of another version on loopback: a search lists them, a join of one is refused before any
// packet is sent, and a host sends a joiner of another version away without reading its packets.
#include <gtest/gtest.h>

#include "codecs/session_wire.h"
#include "platform/net/session_service.h"
#include "tests/net/peers.h"

namespace {

using namespace session_wire;
using testnet::Peer;

constexpr std::uint16_t kBase = 44100;
const Guid kApp = *ParseGuid("{B32EC6C6-E98A-42AC-833C-054165599DFD}");
constexpr std::uint8_t kOtherVersion = wire_version::kCurrent + 1;

TEST(Versions, ASearchListsAGameOfAnotherVersionThatCannotBeJoined) {
  // A discovery port answering as a build of another version would.
  testnet::StandInResponder future(kBase, [](const DiscoveryRequest& request) {
    DiscoveryReply reply;
    reply.version = kOtherVersion;
    reply.token = request.token;
    reply.instance.fill(0x77);
    reply.name = "Future";
    Bytes out = EncodeReply(reply);
    out.insert(out.end(), {0x47, 0xBA, 9, 9, 9, 9});  // whatever that version carries
    return out;
  });
  ASSERT_TRUE(future.Ready());

  auto service =
      session::MakeEnetService(testnet::ServiceConfig(session::Scope::kInternet, kBase), nullptr);
  std::vector<session::FoundSession> found;
  ASSERT_TRUE(service->Search(found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Future");
  EXPECT_EQ(found[0].version, kOtherVersion);
  EXPECT_FALSE(found[0].Joinable());
  session::Member me;
  std::vector<session::Member> present;
  EXPECT_FALSE(service->Join(found[0], "Bob", me, present));
  EXPECT_EQ(service->LastError(), "the game is of another version");

  // The game's own component marks it.
  Peer seeker(kBase, 2, "127.0.0.1");
  seeker.play.EnumSessions();
  ASSERT_EQ(seeker.play.Sessions().size(), 1u);
  EXPECT_TRUE(seeker.play.Sessions()[0].OtherVersion);

  // A game of this version is joinable, as ever.
  Peer host(kBase + 20);
  host.Host("Pond", "Ann");
  Peer joiner(kBase + 20, 2, "127.0.0.1");
  joiner.play.EnumSessions();
  ASSERT_EQ(joiner.play.Sessions().size(), 1u);
  EXPECT_FALSE(joiner.play.Sessions()[0].OtherVersion);
}

TEST(Versions, AHostSendsAJoinerOfAnotherVersionAwayUnread) {
  Peer host(kBase + 40), seeker(kBase + 40, 2, "127.0.0.1");
  host.Host("Pond", "Ann");
  const std::uint16_t port = testnet::SessionPort(seeker, "Pond");
  ASSERT_NE(port, 0);
  const Guid instance = seeker.play.Sessions().at(0).Instance;
  testnet::RawPeer raw;
  ENetPeer* peer = raw.Connect(port);
  ASSERT_NE(peer, nullptr);
  Bytes hello = EncodeHello({kApp, instance, 0, "Eve"});
  hello[0] = kOtherVersion;
  raw.Send(peer, hello);
  ASSERT_TRUE(raw.Await(ENET_EVENT_TYPE_DISCONNECT));
  EXPECT_EQ(raw.Last().data, kOtherVersionCode);
  testnet::PumpFor({&host}, 200);
  EXPECT_EQ(host.PlayerIds(), (std::vector<std::uint32_t>{host.Id()}));
  EXPECT_EQ(host.events, (std::vector<std::string>{"open", "add " + std::to_string(host.Id())}));
}

}  // namespace
