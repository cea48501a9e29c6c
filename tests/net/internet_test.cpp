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

#include "server/coordinator.h"
#include "tests/net/peers.h"
#include "tests/support/eventually.h"
#include "tests/support/free_port.h"

namespace {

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

}  // namespace
