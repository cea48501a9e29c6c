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

using testnet::CreateGame;
using testnet::EnterLobby;
using testnet::ToolProcess;

class LobbyNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net_.Ready()) GTEST_SKIP() << net_.Why();
    a_ = net_.A();
    b_ = net_.B();
    veth_b_ = net_.LinkB();
  }
  // The game itself, with the provider players use (the LAN broadcast search), in `ns`.
  std::vector<std::string> Game(const std::string& ns, int seed) {
    return {"ip",   "netns",      "exec", ns,       KV_MATCH_TOOL,
            "peer", "--provider", "3",    "--seed", std::to_string(seed)};
  }
  testnet::VethPair net_{"kvL", 78};
  std::string a_, b_, veth_b_;
};

TEST_F(LobbyNamespaces, GameFoundOnTheLanAndJoined) {
  ToolProcess ann(Game(a_, 1));
  ASSERT_EQ(CreateGame(ann, "Pond Ann"), "screen MP2");

  ToolProcess bob(Game(b_, 2));
  EnterLobby(bob, "Sea Bob");
  EXPECT_EQ(bob.WaitLine("games "), "games 1 Pond");
  bob.Type("join 0");
  EXPECT_EQ(bob.WaitLine("players 2"), "players 2 Bob Ann");
  EXPECT_EQ(ann.WaitLine("players 2"), "players 2 Ann Bob");
}

TEST_F(LobbyNamespaces, CutOffPlayerLosesTheSession) {
  ToolProcess ann(Game(a_, 1));
  ASSERT_EQ(CreateGame(ann, "Pond Ann"), "screen MP2");
  ToolProcess bob(Game(a_, 2));
  EnterLobby(bob, "Sea Bob");
  bob.Type("join 0");
  ASSERT_EQ(bob.WaitLine("screen MP2"), "screen MP2");
  ToolProcess cat(Game(b_, 3));
  EnterLobby(cat, "Sea Cat");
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
