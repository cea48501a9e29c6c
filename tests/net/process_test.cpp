// Peers in other processes: killed, frozen, or on another network altogether.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "tests/net/peers.h"

namespace {

using testnet::Peer;
using testnet::PumpUntil;
using testnet::ToolPath;
using testnet::ToolProcess;

constexpr std::uint16_t kBase = 41500;

std::vector<std::string> Tool(std::uint16_t port, std::vector<std::string> args) {
  std::vector<std::string> out = {ToolPath(), "--port", std::to_string(port), "--provider", "0"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

bool Lists(const Peer& p, std::uint32_t id) {
  auto ids = p.PlayerIds();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(SessionProcesses, KilledHostIsReplacedByTheOldestAndEveryoneAgrees) {
  ToolProcess host(Tool(kBase, {"host", "Pond", "Ann"}));
  std::string line = host.WaitLine("joined ");
  ASSERT_FALSE(line.empty());
  const auto host_id = static_cast<std::uint32_t>(std::stoul(line.substr(7)));
  Peer older(kBase), younger(kBase);
  older.Join("Pond", "Bob");
  younger.Join("Pond", "Cid");
  std::vector<Peer*> rest = {&older, &younger};
  ASSERT_TRUE(PumpUntil(rest, [&] { return older.play.Players().size() == 3; }));

  host.Signal(SIGKILL);
  ASSERT_TRUE(PumpUntil(rest, [&] { return !Lists(older, host_id) && !Lists(younger, host_id); }));
  ASSERT_TRUE(PumpUntil(
      rest, [&] { return older.play.IsHost(); }, 2000));
  testnet::PumpFor(rest, 300);
  EXPECT_FALSE(younger.play.IsHost());
  EXPECT_EQ(older.PlayerIds(), (std::vector<std::uint32_t>{older.Id(), younger.Id()}));
  EXPECT_EQ(younger.PlayerIds(), (std::vector<std::uint32_t>{younger.Id(), older.Id()}));
  for (Peer* p : rest) EXPECT_EQ(p->events.back(), "delete " + std::to_string(host_id));
  // The survivors still talk.
  younger.play.SendMessage(0, "still", 5);
  EXPECT_TRUE(PumpUntil(rest, [&] { return older.messages.size() == 1; }));
}

TEST(SessionProcesses, PeerCutOffLosesTheSessionAndTheOthersSeeItLeave) {
  Peer host(kBase + 20), guest(kBase + 20);
  host.Host("Pond", "Ann");
  guest.Join("Pond", "Bob");
  ToolProcess cut(Tool(kBase + 20, {"join", "Pond", "Cid"}));
  std::string line = cut.WaitLine("joined ");
  ASSERT_FALSE(line.empty());
  const auto cut_id = static_cast<std::uint32_t>(std::stoul(line.substr(7)));
  std::vector<Peer*> rest = {&host, &guest};
  ASSERT_TRUE(PumpUntil(rest, [&] { return Lists(host, cut_id) && Lists(guest, cut_id); }));

  // A frozen process hears nothing and answers nothing, as if its cable were pulled.
  cut.Signal(SIGSTOP);
  ASSERT_TRUE(PumpUntil(rest, [&] { return !Lists(host, cut_id) && !Lists(guest, cut_id); }));
  cut.Signal(SIGCONT);
  EXPECT_EQ(cut.WaitLine("session lost"), "session lost");
  EXPECT_EQ(cut.Wait(), 3);
  for (Peer* p : rest) {
    EXPECT_TRUE(p->play.Opened());
    EXPECT_EQ(std::count(p->events.begin(), p->events.end(), "lost"), 0);
  }
  EXPECT_TRUE(host.play.IsHost());
}

// Two network namespaces joined by a veth pair: a real broadcast search between two hosts.
class LanNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    suffix_ = std::to_string(getpid() % 100000);
    a_ = "kvA" + suffix_;
    b_ = "kvB" + suffix_;
    std::string veth_a = "kva" + suffix_, veth_b = "kvb" + suffix_;
    const std::vector<std::string> steps = {
        "ip netns add " + a_,
        "ip netns add " + b_,
        "ip link add " + veth_a + " type veth peer name " + veth_b,
        "ip link set " + veth_a + " netns " + a_,
        "ip link set " + veth_b + " netns " + b_,
        "ip -n " + a_ + " addr add 10.77.0.1/24 broadcast 10.77.0.255 dev " + veth_a,
        "ip -n " + b_ + " addr add 10.77.0.2/24 broadcast 10.77.0.255 dev " + veth_b,
        "ip -n " + a_ + " link set " + veth_a + " up",
        "ip -n " + b_ + " link set " + veth_b + " up",
        "ip -n " + a_ + " link set lo up",
        "ip -n " + b_ + " link set lo up",
    };
    for (const auto& step : steps) {
      if (std::system((step + " 2>/dev/null").c_str()) != 0) {
        TearDown();
        GTEST_SKIP() << "network namespaces not possible here (" << step << ")";
      }
    }
    ready_ = true;
  }
  void TearDown() override {
    std::system(("ip netns del " + a_ + " 2>/dev/null").c_str());
    std::system(("ip netns del " + b_ + " 2>/dev/null").c_str());
  }
  std::vector<std::string> In(const std::string& ns, std::vector<std::string> args) {
    std::vector<std::string> out = {"ip", "netns", "exec", ns, ToolPath()};
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }
  std::string suffix_, a_, b_;
  bool ready_ = false;
};

TEST_F(LanNamespaces, SessionFoundByBroadcastAndJoinedFromAnotherHost) {
  ToolProcess host(In(a_, {"host", "Pond", "Ann"}));
  ASSERT_FALSE(host.WaitLine("joined ").empty());
  ToolProcess list(In(b_, {"list"}));
  EXPECT_EQ(list.Wait(), 0);
  std::string found = list.WaitLine("10.77.0.1:", 100);
  EXPECT_NE(found.find(" 1/6 Pond"), std::string::npos) << found;

  ToolProcess guest(In(b_, {"join", "Pond", "Bob"}));
  ASSERT_FALSE(guest.WaitLine("member ").empty());
  guest.Type("hello");
  EXPECT_NE(host.WaitLine("message ").find(" 68656c6c6f"), std::string::npos);
}

}  // namespace
