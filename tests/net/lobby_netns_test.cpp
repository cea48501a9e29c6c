// The lobby across real hosts: game processes in network namespaces joined by a veth pair. The
// games screen finds a game by broadcast on the LAN, and a player whose link to every other is
// cut is told "Session Lost!" while the others go on without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/net/peers.h"

namespace {

using testnet::ToolProcess;

class LobbyNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    const std::string suffix = std::to_string(getpid() % 100000);
    a_ = "kvLA" + suffix;
    b_ = "kvLB" + suffix;
    veth_b_ = "kvlb" + suffix;
    const std::string veth_a = "kvla" + suffix;
    const std::vector<std::string> steps = {
        "ip netns add " + a_,
        "ip netns add " + b_,
        "ip link add " + veth_a + " type veth peer name " + veth_b_,
        "ip link set " + veth_a + " netns " + a_,
        "ip link set " + veth_b_ + " netns " + b_,
        "ip -n " + a_ + " addr add 10.78.0.1/24 broadcast 10.78.0.255 dev " + veth_a,
        "ip -n " + b_ + " addr add 10.78.0.2/24 broadcast 10.78.0.255 dev " + veth_b_,
        "ip -n " + a_ + " link set " + veth_a + " up",
        "ip -n " + b_ + " link set " + veth_b_ + " up",
        "ip -n " + a_ + " link set lo up",
        "ip -n " + b_ + " link set lo up",
    };
    for (const auto& step : steps) {
      if (std::system((step + " 2>/dev/null").c_str()) != 0) {
        TearDown();
        GTEST_SKIP() << "network namespaces not possible here (" << step << ")";
      }
    }
  }
  void TearDown() override {
    std::system(("ip netns del " + a_ + " 2>/dev/null").c_str());
    std::system(("ip netns del " + b_ + " 2>/dev/null").c_str());
  }
  // The game itself, with the provider players use (the LAN broadcast search), in `ns`.
  std::vector<std::string> Game(const std::string& ns, int seed) {
    return {"ip",   "netns",      "exec", ns,       KV_MATCH_TOOL,
            "peer", "--provider", "3",    "--seed", std::to_string(seed)};
  }
  std::string a_, b_, veth_b_;
};

TEST_F(LobbyNamespaces, GameFoundOnTheLanAndJoined) {
  ToolProcess ann(Game(a_, 1));
  ann.Type("names Pond Ann");
  ann.Type("lobby");
  ann.Type("create");
  ASSERT_EQ(ann.WaitLine("screen MP2"), "screen MP2");

  ToolProcess bob(Game(b_, 2));
  bob.Type("names Sea Bob");
  bob.Type("lobby");
  EXPECT_EQ(bob.WaitLine("games "), "games 1 Pond");
  bob.Type("join 0");
  EXPECT_EQ(bob.WaitLine("players 2"), "players 2 Bob Ann");
  EXPECT_EQ(ann.WaitLine("players 2"), "players 2 Ann Bob");
}

TEST_F(LobbyNamespaces, CutOffPlayerLosesTheSession) {
  ToolProcess ann(Game(a_, 1));
  ann.Type("names Pond Ann");
  ann.Type("lobby");
  ann.Type("create");
  ASSERT_EQ(ann.WaitLine("screen MP2"), "screen MP2");
  ToolProcess bob(Game(a_, 2));
  bob.Type("names Sea Bob");
  bob.Type("lobby");
  bob.Type("join 0");
  ASSERT_EQ(bob.WaitLine("screen MP2"), "screen MP2");
  ToolProcess cat(Game(b_, 3));
  cat.Type("names Sea Cat");
  cat.Type("lobby");
  cat.Type("join 0");
  ASSERT_EQ(cat.WaitLine("players 3"), "players 3 Cat Ann Bob");
  ASSERT_EQ(ann.WaitLine("players 3"), "players 3 Ann Bob Cat");

  ASSERT_EQ(std::system(("ip -n " + b_ + " link set " + veth_b_ + " down").c_str()), 0);
  EXPECT_EQ(cat.WaitLine("message "), "message Session Lost!");
  const auto& lines = cat.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "players 0"), lines.end());
  EXPECT_EQ(ann.WaitLine("players 2"), "players 2 Ann Bob");
  EXPECT_EQ(bob.WaitLine("players 2"), "players 2 Bob Ann");
  // The screen stays where it was; only the session is gone.
  EXPECT_EQ(cat.WaitLine("screen ", 500), "");
}

}  // namespace
