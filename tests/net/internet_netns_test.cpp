// Internet games across a small Internet of network namespaces: the coordinator on a public
// address, homes behind masquerading routers (one of them symmetric), and a public player. A
// game hosted behind a router is listed and joined from another home through both routers; a
// home behind the symmetric router joins through the relay; a three-player match mixes the three
// ways and goes on without the coordinator, minus the pair it relayed, and another goes on after
// every router forgets its mappings. The six-player match is for a run by hand
// (--gtest_also_run_disabled_tests): it prints every join time and link.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/net/peers.h"

namespace {

using Nat = testnet::InternetLab::Nat;
using testnet::CreateGame;
using testnet::EnterLobby;
using testnet::ToolProcess;

const std::string kCoordinatorUrl =
    std::string("http://") + testnet::InternetLab::kCoordinatorIp + ":8090";

// A lab of homes behind routers of the given kinds, with the coordinator running.
class CoordinatedLab : public ::testing::Test {
 protected:
  CoordinatedLab(const std::string& prefix, const std::vector<Nat>& homes) : lab_(prefix, homes) {}
  void SetUp() override {
    if (!lab_.Ready()) GTEST_SKIP() << lab_.Why();
    coordinator_ = std::make_unique<ToolProcess>(
        std::vector<std::string>{"ip", "netns", "exec", lab_.CoordinatorHost(), KV_COORDINATOR_TOOL,
                                 "--bind", testnet::InternetLab::kCoordinatorIp, "--port", "8090"});
  }
  // The game as players run it (the TCP/IP provider), asking the coordinator, in `ns`.
  static std::vector<std::string> Game(const std::string& ns, int seed) {
    return {"ip",
            "netns",
            "exec",
            ns,
            KV_MATCH_TOOL,
            "peer",
            "--provider",
            "3",
            "--seed",
            std::to_string(seed),
            "--coordinator",
            kCoordinatorUrl};
  }
  // klevaria-match over three levels, player K in the namespace homes[K - 1]; player 3, behind
  // the symmetric router, may lose the session when the relay goes (unless `all_stay`).
  static std::vector<std::string> Match(const std::vector<std::string>& homes, int seed,
                                        bool all_stay = false) {
    std::vector<std::string> args = {KV_MATCH_TOOL,
                                     "--players",
                                     std::to_string(homes.size()),
                                     "--levels",
                                     "3",
                                     "--seed",
                                     std::to_string(seed),
                                     "--provider",
                                     "3",
                                     "--coordinator",
                                     kCoordinatorUrl};
    if (!all_stay) args.insert(args.end(), {"--may-lose", "3"});
    for (std::size_t k = 0; k < homes.size(); ++k) {
      args.push_back("--prefix");
      args.push_back(std::to_string(k + 1));
      args.push_back("ip netns exec " + homes[k]);
    }
    return args;
  }
  // Searches until the game shows (its host may not have reached the coordinator yet). A
  // search that finds what the last one did prints nothing.
  static std::string Find(ToolProcess& p) {
    std::string games = p.WaitLine("games ");
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while ((games.empty() || games == "games 0") && std::chrono::steady_clock::now() < end) {
      p.Type("search");
      games = p.WaitLine("games ", 2000);
    }
    return games;
  }
  static std::unique_ptr<ToolProcess> Host(const std::string& ns,
                                            const std::string& game = "Pond") {
    auto ann = std::make_unique<ToolProcess>(Game(ns, 1));
    EXPECT_EQ(CreateGame(*ann, game + " Ann"), "screen MP2");
    return ann;
  }

  testnet::InternetLab lab_;
  std::unique_ptr<ToolProcess> coordinator_;
};

class InternetNamespaces : public CoordinatedLab {
 protected:
  InternetNamespaces() : CoordinatedLab("kvI", {Nat::kPlain, Nat::kPlain, Nat::kSymmetric}) {}
};

// Two homes of each kind: public (a), behind an ordinary router (b), behind a router that maps a
// new port for every destination (c).
class RouterKinds : public CoordinatedLab {
 protected:
  RouterKinds()
      : CoordinatedLab("kvK", {Nat::kPublic, Nat::kPublic, Nat::kPlain, Nat::kPlain,
                               Nat::kSymmetric, Nat::kSymmetric}) {}
};

TEST_F(InternetNamespaces, AGameBehindARouterIsListedAndJoinedFromAnotherHome) {
  auto ann = Host(lab_.Home(1));
  ToolProcess bob(Game(lab_.Home(2), 2));
  EnterLobby(bob, "Sea Bob");
  EXPECT_EQ(Find(bob), "games 1 Pond");
  bob.Type("join 0");
  EXPECT_EQ(bob.WaitLine("players 2"), "players 2 Bob Ann");
  EXPECT_EQ(ann->WaitLine("players 2"), "players 2 Ann Bob");
  bob.Type("links");
  EXPECT_EQ(bob.WaitLine("links"), "links Ann:punched");
  ann->Type("links");
  EXPECT_EQ(ann->WaitLine("links"), "links Bob:punched");
}

TEST_F(InternetNamespaces, AHomeBehindASymmetricRouterJoinsThroughTheRelay) {
  auto ann = Host(lab_.Home(1));
  ToolProcess cat(Game(lab_.Home(3), 3));
  EnterLobby(cat, "Sea Cat");
  EXPECT_EQ(Find(cat), "games 1 Pond");
  cat.Type("join 0");
  EXPECT_EQ(cat.WaitLine("players 2"), "players 2 Cat Ann");
  cat.Type("links");
  EXPECT_EQ(cat.WaitLine("links"), "links Ann:relayed");
  ann->Type("links");
  EXPECT_EQ(ann->WaitLine("links"), "links Cat:relayed");
}

// The host behind a plain router, a public player, a player behind the symmetric router:
// punched, direct and relayed pairs. The coordinator stops during the first level: the relayed
// pair goes with it, the host keeps the other player, and the two finish and agree.
TEST_F(InternetNamespaces, AMatchMixesTheWaysAndOutlivesTheCoordinator) {
  ToolProcess match(Match({lab_.Home(1), lab_.PublicHost(), lab_.Home(3)}, 7));
  EXPECT_EQ(match.WaitLine("P1 links", 180000), "P1 links P2:punched P3:relayed");
  EXPECT_EQ(match.WaitLine("P2 links"), "P2 links P1:punched P3:direct");
  EXPECT_EQ(match.WaitLine("P3 links"), "P3 links P1:relayed P2:direct");
  // Once the match runs, the coordinator and its relay are gone.
  ASSERT_EQ(match.WaitLine("match started", 180000), "match started");
  coordinator_->Signal(SIGTERM);
  EXPECT_EQ(coordinator_->Wait(30000), 0);
  EXPECT_NE(match.WaitLine("P3 lost the session", 180000), "");
  EXPECT_EQ(match.WaitLine("match complete", 480000), "match complete");
  EXPECT_EQ(match.Wait(60000), 0);
  if (HasFailure())
    for (const std::string& line : match.Lines()) std::printf("match: %s\n", line.c_str());
}

// Every router forgets every mapping in the first level (conntrack -F): the punched link between
// the two ordinary routers comes back on its own, and the links relayed for the player behind the
// symmetric router, whose next packets leave from other ports, bind to the relay again. Nobody
// loses the session and the match goes on to its end.
TEST_F(InternetNamespaces, AMatchGoesOnAfterItsRoutersForgetTheirMappings) {
  ToolProcess match(Match({lab_.Home(1), lab_.Home(2), lab_.Home(3)}, 9, true));
  EXPECT_EQ(match.WaitLine("P1 links", 180000), "P1 links P2:punched P3:relayed");
  EXPECT_EQ(match.WaitLine("P3 links"), "P3 links P1:relayed P2:relayed");
  // Once the match runs, with traffic on every link.
  ASSERT_EQ(match.WaitLine("match started", 180000), "match started");
  for (int k : {1, 2, 3}) {
    const std::string router = "ip netns exec " + lab_.Router(k) + " conntrack ";
    EXPECT_EQ(std::system((router + "-L -p udp 2>/dev/null | grep -q udp").c_str()), 0)
        << "router " << k << " has mappings to forget";
    EXPECT_EQ(std::system((router + "-F >/dev/null 2>&1").c_str()), 0) << "router " << k;
  }
  EXPECT_EQ(match.WaitLine("match complete", 480000), "match complete");
  EXPECT_EQ(match.Wait(60000), 0);
  for (const std::string& line : match.Lines())
    EXPECT_EQ(line.find("lost the session"), std::string::npos) << line;
  if (HasFailure())
    for (const std::string& line : match.Lines()) std::printf("match: %s\n", line.c_str());
}

// Six players: the host and a neighbour in one home, two in another, one behind the symmetric
// router, one on a public address. The coordinator stops in the first level.
TEST_F(InternetNamespaces, DISABLED_SixPlayersAcrossThreeHomes) {
  const auto started = std::chrono::steady_clock::now();
  ToolProcess match(Match(
      {lab_.Home(1), lab_.PublicHost(), lab_.Home(3), lab_.Home(2), lab_.Home(1), lab_.Home(2)},
      11));
  EXPECT_NE(match.WaitLine("P6 links", 180000), "");
  EXPECT_EQ(match.WaitLine("match started", 180000), "match started");
  coordinator_->Signal(SIGTERM);
  EXPECT_EQ(match.WaitLine("match complete", 240000), "match complete");
  EXPECT_EQ(match.Wait(10000), 0);
  for (const std::string& line : match.Lines()) std::printf("match: %s\n", line.c_str());
  std::printf("whole run %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace

namespace {

// For a run by hand (--gtest_also_run_disabled_tests): for each pair of router kinds, the host's
// first (a: public, b: ordinary router, c: a port per destination), the way the joiner's link took and the time from its join request to the ready room,
// median and worst of ten joins.
TEST_F(RouterKinds, DISABLED_WayAndJoinTimeOfEachPairOfRouterKinds) {
  struct Pair {
    const char* kinds;
    int host, joiner;  // homes
  };
  const Pair pairs[] = {{"a-a", 1, 2}, {"a-b", 1, 3}, {"b-a", 3, 1}, {"a-c", 1, 5}, {"c-a", 5, 1},
                        {"b-b", 3, 4}, {"b-c", 3, 5}, {"c-b", 5, 3}, {"c-c", 5, 6}};
  constexpr int kJoins = 10;
  int game = 0;
  std::printf("pair  way(s)              join median  worst\n");
  for (const Pair& p : pairs) {
    std::vector<double> took;
    std::vector<std::string> ways;
    for (int run = 0; run < kJoins; ++run) {
      // Each join its own game (the ones before may still be listed), through routers that
      // remember nothing of the joins before.
      const std::string name = "Pond" + std::to_string(++game);
      for (int k = 1; k <= 6; ++k)
        if (!lab_.Router(k).empty())
          std::system(("ip netns exec " + lab_.Router(k) + " conntrack -F >/dev/null 2>&1").c_str());
      auto ann = Host(lab_.Home(p.host), name);
      ToolProcess bob(Game(lab_.Home(p.joiner), 2));
      EnterLobby(bob, "Sea Bob");
      std::string games = bob.WaitLine("games ");
      for (int i = 0; i < 15 && games.find(" " + name) == std::string::npos; ++i) {
        bob.Type("search");
        const std::string again = bob.WaitLine("games ", 1500);
        if (!again.empty()) games = again;
      }
      std::vector<std::string> listed;
      for (std::size_t at = games.find(' ', 6); at != std::string::npos;
           at = games.find(' ', at + 1))
        listed.push_back(games.substr(at + 1, games.find(' ', at + 1) - at - 1));
      const auto index = std::find(listed.begin(), listed.end(), name) - listed.begin();
      if (index == static_cast<std::ptrdiff_t>(listed.size())) {
        ADD_FAILURE() << p.kinds << ": " << name << " not listed: " << games;
        continue;
      }
      const auto start = std::chrono::steady_clock::now();
      bob.Type("join " + std::to_string(index));
      if (bob.WaitLine("players 2", 20000).empty()) {
        ADD_FAILURE() << p.kinds << ": the join did not finish";
        continue;
      }
      took.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      bob.Type("links");
      const std::string links = bob.WaitLine("links");
      const std::string way = links.substr(links.find(':') + 1);
      if (std::find(ways.begin(), ways.end(), way) == ways.end()) ways.push_back(way);
    }
    if (took.empty()) continue;
    std::sort(took.begin(), took.end());
    std::string way_list;
    for (const std::string& w : ways) way_list += (way_list.empty() ? "" : ",") + w;
    const std::size_t n = took.size();
    const double median = n % 2 == 1 ? took[n / 2] : (took[n / 2 - 1] + took[n / 2]) / 2;
    std::printf("%-5s %-20s %9.2f s %6.2f s (%zu joins)\n", p.kinds, way_list.c_str(), median,
                took.back(), n);
  }
}

}  // namespace
