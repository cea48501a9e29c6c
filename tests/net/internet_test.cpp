// Internet games on loopback: a coordinator in this process, and peers that search ports of
// their own so that they meet through it only. Each way alone joins a listed game; a mesh mixes
// the ways; a player met on the network is reached through the coordinator too; and without a
// coordinator nothing changes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include "platform/net/core/timing.h"
#include "server/coordinator.h"
#include "tests/net/peers.h"
#include "tests/support/eventually.h"
#include "tests/support/free_port.h"
#include "tests/support/udp_socket.h"

namespace {

using coordinator_wire::Datagram;
using coordinator_wire::Kind;
using testnet::Peer;
using testnet::PumpUntil;

// Ports no other test uses while this one runs.
const std::uint16_t kBase = kvtest::PortBase();

std::string Fetch(const std::string& url) {
  const auto slash = url.find('/', 7);
  const auto colon = url.rfind(':', slash);
  httplib::Client client("127.0.0.1", std::stoi(url.substr(colon + 1, slash - colon - 1)));
  client.set_connection_timeout(
      30, 0);  // only a busy machine takes long; a closed port answers at once
  const auto res = client.Get(url.substr(slash));
  return res && res->status == 200 ? res->body : "";
}

std::map<std::uint32_t, std::string> Ways(const Peer& p) {
  std::map<std::uint32_t, std::string> out;
  for (const auto& [id, way] : p.play.LinkWays()) out[id] = way;
  return out;
}

class InternetGames : public ::testing::Test {
 protected:
  void SetUp() override { StartCoordinator(0); }
  void TearDown() override { StopCoordinator(); }

  void StartCoordinator(int port) {
    server_ = std::make_unique<coordinator::Coordinator>(coordinator::CoordinatorOptions{});
    ASSERT_TRUE(server_->Bind("127.0.0.1", port));
    url_ = "http://127.0.0.1:" + std::to_string(server_->Port());
    thread_ = std::thread([this] { server_->Run(); });
  }
  void StopCoordinator() {
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }

  std::unique_ptr<Peer> Make(std::uint16_t port, unsigned ways = 7) {
    auto p = std::make_unique<Peer>(port);
    p->play.CoordinatorUrl = url_;
    p->play.HttpGet = Fetch;
    p->play.Ways = ways;
    p->Select();
    return p;
  }
  bool Listed(const std::string& name_hex) {
    return kvtest::Eventually([&] {
      return server_->GameList("b32ec6c6e98a42ac833c054165599dfd", "").find(name_hex) !=
             std::string::npos;
    });
  }
  // Joins the listed game, and again, as a player would, while its members are still telling
  // each other where the coordinator reaches them (a busy machine makes that slow).
  static void JoinListed(Peer& p, const std::string& player) {
    for (int attempt = 1;; ++attempt) {
      try {
        p.play.EnumSessions();
        p.play.Open(false, "Pond", player);
        return;
      } catch (const EDXPlayError& e) {
        if (attempt == 5) {
          ADD_FAILURE() << player << ": " << e.what() << " (" << p.play.FailureDetail() << ")";
          return;
        }
      }
    }
  }

  std::unique_ptr<coordinator::Coordinator> server_;
  std::thread thread_;
  std::string url_;
};

TEST_F(InternetGames, EachWayAloneJoinsAListedGame) {
  struct Case {
    unsigned ways;
    const char* way;
  };
  int round = 0;
  for (const Case& c : {Case{1, "direct"}, Case{2, "punched"}, Case{4, "relayed"}}) {
    SCOPED_TRACE(c.way);
    const auto port = static_cast<std::uint16_t>(kBase + 40 * round++);
    auto host = Make(port);
    host->Host("Pond", "Ann");
    ASSERT_TRUE(Listed("506f6e64"));
    auto joiner = Make(static_cast<std::uint16_t>(port + 20), c.ways);
    joiner->play.EnumSessions();
    ASSERT_EQ(joiner->play.Sessions().size(), 1u);
    EXPECT_TRUE(joiner->play.Sessions()[0].Internet);
    joiner->play.Open(false, "Pond", "Bob");
    std::vector<Peer*> both = {host.get(), joiner.get()};
    ASSERT_TRUE(PumpUntil(both, [&] { return host->play.Players().size() == 2; }));
    EXPECT_EQ(Ways(*joiner), (std::map<std::uint32_t, std::string>{{host->Id(), c.way}}));
    EXPECT_EQ(Ways(*host), (std::map<std::uint32_t, std::string>{{joiner->Id(), c.way}}));
    joiner->play.SendMessage(0, "over", 4);
    host->play.SendMessage(0, "back", 4);
    EXPECT_TRUE(PumpUntil(
        both, [&] { return host->messages.size() == 1 && joiner->messages.size() == 1; }));
  }
}

TEST_F(InternetGames, ThreePlayersWithMixedWaysFormOneMesh) {
  auto ann = Make(kBase + 200);
  ann->Host("Pond", "Ann");
  ASSERT_TRUE(Listed("506f6e64"));
  auto bob = Make(kBase + 220, 2);
  auto cat = Make(kBase + 240, 4);
  JoinListed(*bob, "Bob");
  JoinListed(*cat, "Cat");
  std::vector<Peer*> all = {ann.get(), bob.get(), cat.get()};
  ASSERT_TRUE(PumpUntil(all, [&] {
    return std::all_of(all.begin(), all.end(),
                       [](Peer* p) { return p->play.Players().size() == 3; });
  }));
  using W = std::map<std::uint32_t, std::string>;
  EXPECT_EQ(Ways(*ann), (W{{bob->Id(), "punched"}, {cat->Id(), "relayed"}}));
  EXPECT_EQ(Ways(*bob), (W{{ann->Id(), "punched"}, {cat->Id(), "relayed"}}));
  EXPECT_EQ(Ways(*cat), (W{{ann->Id(), "relayed"}, {bob->Id(), "relayed"}}));
  cat->play.SendMessage(0, "from cat", 8);
  EXPECT_TRUE(
      PumpUntil(all, [&] { return ann->messages.size() == 1 && bob->messages.size() == 1; }));
  EXPECT_EQ(server_->Stats().relays, 2u);
}

TEST_F(InternetGames, APlayerMetOnTheNetworkIsReachedThroughTheCoordinatorToo) {
  auto ann = Make(kBase + 300);
  ann->Host("Pond", "Ann");
  ASSERT_TRUE(Listed("506f6e64"));
  // Bob searches Ann's port: he finds her game on the network and joins it there.
  auto bob = Make(kBase + 300);
  bob->Join("Pond", "Bob");
  EXPECT_FALSE(bob->play.Sessions()[0].Internet);
  std::vector<Peer*> two = {ann.get(), bob.get()};
  ASSERT_TRUE(PumpUntil(two, [&] { return ann->play.Players().size() == 2; }));
  // The listed session makes him take a place at the coordinator, and the others learn it.
  ASSERT_TRUE(kvtest::Eventually([&] { return server_->Stats().members == 2; }));
  // Cat, far away and behind a router that lets nothing through, is relayed to both.
  auto cat = Make(kBase + 340, 4);
  JoinListed(*cat, "Cat");
  std::vector<Peer*> all = {ann.get(), bob.get(), cat.get()};
  ASSERT_TRUE(PumpUntil(all, [&] { return bob->play.Players().size() == 3; }));
  EXPECT_EQ(Ways(*cat),
            (std::map<std::uint32_t, std::string>{{ann->Id(), "relayed"}, {bob->Id(), "relayed"}}));
  EXPECT_EQ(Ways(*bob)[ann->Id()], "direct");
}

TEST_F(InternetGames, AListedGameKeepsItsPlaceWhenTheCoordinatorRestarts) {
  auto ann = Make(kBase + 400);
  ann->Host("Pond", "Ann");
  ASSERT_TRUE(Listed("506f6e64"));
  const std::string before = server_->GameList("b32ec6c6e98a42ac833c054165599dfd", "");
  const int port = server_->Port();
  StopCoordinator();
  StartCoordinator(port);
  // Within a keep-alive or two the host claims its session back under the same id.
  ASSERT_TRUE(Listed("506f6e64"));
  EXPECT_EQ(server_->GameList("b32ec6c6e98a42ac833c054165599dfd", "").substr(0, 16),
            before.substr(0, 16));
}

TEST(InternetGamesWithoutCoordinator, EverythingIsAsBefore) {
  // A coordinator address where nothing answers: searches list the network's games only,
  // hosting and joining there work, and an Internet game cannot be joined.
  Peer ann(kBase + 500), bob(kBase + 500);
  for (Peer* p : {&ann, &bob}) {
    p->play.CoordinatorUrl = "http://127.0.0.1:1";
    p->play.HttpGet = Fetch;
  }
  ann.Host("Pond", "Ann");
  bob.Join("Pond", "Bob");
  ASSERT_EQ(bob.play.Sessions().size(), 1u);
  EXPECT_FALSE(bob.play.Sessions()[0].Internet);
  std::vector<Peer*> two = {&ann, &bob};
  EXPECT_TRUE(PumpUntil(two, [&] { return ann.play.Players().size() == 2; }));
  EXPECT_EQ(Ways(bob)[ann.Id()], "direct");

  Peer cat(kBase + 520);
  cat.play.CoordinatorUrl = "http://127.0.0.1:1";
  cat.play.HttpGet = [](const std::string&) {
    coordinator_wire::ListedGame pond;
    pond.session = 0xaa;
    pond.instance.fill(0x11);
    pond.name = "Pond";
    pond.players = 1;
    pond.limit = 6;
    pond.reachable = true;
    return coordinator_wire::FormatGameList({pond});
  };
  cat.Select();
  cat.play.EnumSessions();
  ASSERT_EQ(cat.play.Sessions().size(), 1u);
  try {
    cat.play.Open(false, "Pond", "Cat");
    ADD_FAILURE() << "joined through a coordinator that is not there";
  } catch (const EDXPlayError& e) {
    EXPECT_STREQ(e.what(), "Session Pond cannot be opened");
    EXPECT_EQ(cat.play.FailureDetail(), "the coordinator of Internet games does not answer");
  }
}

TEST(InternetGamesForged, OnlyTheCoordinatorsSealedNoticesAreBelievedAndAPunchStaysSmall) {
  // The coordinator is a plain socket here, so that its notices can be forged from its very
  // address and port, as a stranger who spoofs it would send them.
  kvtest::Udp coordinator, victim(0x7F000009), relay_victim, player(0x7F000005);
  Peer ann(kBase + 600);
  ann.play.CoordinatorUrl = "http://127.0.0.1:" + std::to_string(coordinator.At().port);
  ann.play.HttpGet = Fetch;
  ann.Select();
  ann.Host("Pond", "Ann");
  auto next = [&](Kind kind, int ms = 3000) {
    for (;;) {
      auto got = coordinator.Receive(0, ms);
      if (!got || (got->d && got->d->kind == kind)) return got;
    }
  };
  auto registered = next(Kind::kRegister);
  ASSERT_TRUE(registered);
  const std::uint16_t ann_port = registered->from;
  auto tell = [&](const Datagram& d, std::uint64_t key) {
    coordinator.SendBytes(key == 0
                              ? coordinator_wire::Encode(d)
                              : coordinator_wire::EncodeSealed(d, coordinator_wire::KeyOf(key)),
                          ann_port);
  };
  Datagram d;
  d.kind = Kind::kChallenge;
  d.cookie.fill(0xC0);
  coordinator.Send(d, ann_port);
  registered = next(Kind::kRegister);
  ASSERT_TRUE(registered && registered->d->cookie == d.cookie);
  constexpr std::uint64_t kSecret = 0x5EC2E7;
  d.kind = Kind::kRegistered;
  d.session = 77;
  d.handle = 1;
  d.secret = kSecret;
  d.you = {kvtest::kLoopback, ann_port};
  coordinator.SendBytes(coordinator_wire::EncodeSealed(d, coordinator_wire::KeyOf(d.cookie)),
                        ann_port);
  ASSERT_TRUE(next(Kind::kKeepAlive)) << "listed";

  Datagram intro;
  intro.kind = Kind::kIntro;
  intro.session = 77;
  intro.handle = 9;
  intro.peer = victim.At();
  Datagram offer = intro;
  offer.kind = Kind::kRelayOffer;
  offer.relay_port = relay_victim.At().port;
  offer.token = 4;
  Datagram refusal;
  refusal.kind = Kind::kRefused;
  refusal.reason = coordinator_wire::Refusal::kUnknown;
  for (std::uint64_t key : {std::uint64_t{0}, kSecret + 1}) {
    tell(intro, key);
    tell(offer, key);
    tell(refusal, key);
  }
  EXPECT_FALSE(victim.Receive(0, 600)) << "probes at a forged introduction's address";
  EXPECT_FALSE(relay_victim.Receive(0, 100)) << "binds at a forged relay offer's port";
  EXPECT_FALSE(next(Kind::kRegister, 100)) << "a forged refusal took the listing down";

  // The real thing: the player is probed, its "local" address (not a private one, and behind
  // another public address anyway) is not, and the punch stops after a handful of probes.
  intro.peer = player.At();
  intro.locals = {victim.At()};
  tell(intro, kSecret);
  int probes = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  for (auto left = std::chrono::milliseconds(3500); left.count() > 0;
       left = std::chrono::duration_cast<std::chrono::milliseconds>(
           end - std::chrono::steady_clock::now())) {
    auto got = player.Receive(0, static_cast<int>(left.count()));
    if (got && got->d && got->d->kind == Kind::kProbe) ++probes;
  }
  EXPECT_GE(probes, 1);
  EXPECT_LE(probes, session::core::kPunchProbes);
  EXPECT_FALSE(victim.Receive(0, 100));
}

}  // namespace
