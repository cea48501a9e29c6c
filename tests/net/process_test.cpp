// Peers in other processes: killed, frozen, or on another network altogether.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "tests/net/peers.h"
#include "tests/support/free_port.h"

namespace {

using testnet::Peer;
using testnet::PumpUntil;
using testnet::ToolPath;
using testnet::ToolProcess;

// Ports no other test uses while this one runs.
const std::uint16_t kBase = kvtest::PortBase();

// Builds the argument list for a klevaria-session child on loopback with provider 0, followed by
// the subcommand. For example, Tool(kBase, {"host", "Pond", "Ann"}) gives ToolPath(), "--port",
// the port number, "--provider", "0", "host", "Pond", "Ann".
std::vector<std::string> Tool(std::uint16_t port, std::vector<std::string> args) {
  std::vector<std::string> out = {ToolPath(), "--port", std::to_string(port), "--provider", "0"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// True when `id` is among the peer's player IDs, in any position.
bool Lists(const Peer& p, std::uint32_t id) {
  auto ids = p.PlayerIds();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The host runs in a child process so that SIGKILL can end it without any leaving notice. The two
// in-process peers must then settle on the one that joined first as the new host.
TEST(SessionProcesses, KilledHostIsReplacedByTheOldestAndEveryoneAgrees) {
  ToolProcess host(Tool(kBase, {"host", "Pond", "Ann"}));
  std::string line = host.WaitLine("joined ");
  ASSERT_FALSE(line.empty());
  // "joined " is 7 characters long, so substr(7) is the ID: "joined 42" gives 42. std::stoul
  // throws if the rest does not start with a number.
  const auto host_id = static_cast<std::uint32_t>(std::stoul(line.substr(7)));
  Peer older(kBase), younger(kBase);
  older.Join("Pond", "Bob");
  younger.Join("Pond", "Cid");
  std::vector<Peer*> rest = {&older, &younger};
  // Three players at `older` means the host, `older` and `younger` are all known before the kill.
  ASSERT_TRUE(PumpUntil(rest, [&] { return older.play.Players().size() == 3; }));

  host.Signal(SIGKILL);
  // These waits run in turn, and PumpUntil pumps only the survivors. The killed host must be gone
  // from both lists before the host role is checked, and the role is checked before `younger` is
  // asked to agree.
  ASSERT_TRUE(PumpUntil(rest, [&] { return !Lists(older, host_id) && !Lists(younger, host_id); }));
  ASSERT_TRUE(PumpUntil(rest, [&] { return older.play.IsHost(); }));
  ASSERT_TRUE(PumpUntil(rest, [&] { return younger.play.HostId() == older.Id(); }));
  EXPECT_FALSE(younger.play.IsHost());
  // Each peer lists itself first and then the other, so the two expected vectors are in opposite
  // orders.
  EXPECT_EQ(older.PlayerIds(), (std::vector<std::uint32_t>{older.Id(), younger.Id()}));
  EXPECT_EQ(younger.PlayerIds(), (std::vector<std::uint32_t>{younger.Id(), older.Id()}));
  // The deletion of the killed host must be the last event each survivor records; no later "add"
  // or "lost" may follow it.
  for (Peer* p : rest) EXPECT_EQ(p->events.back(), "delete " + std::to_string(host_id));
  // The survivors still talk.
  younger.play.SendMessage(0, "still", 5);
  // Exactly one message must reach `older` from the send addressed to 0.
  EXPECT_TRUE(PumpUntil(rest, [&] { return older.messages.size() == 1; }));
}

// The member to be cut off runs as a child process so that SIGSTOP can freeze it while the
// in-process host and guest keep pumping.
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
  // Both survivors must drop the frozen member while it is still stopped. Only after that does
  // SIGCONT let it find out that it was dropped.
  ASSERT_TRUE(PumpUntil(rest, [&] { return !Lists(host, cut_id) && !Lists(guest, cut_id); }));
  cut.Signal(SIGCONT);
  EXPECT_EQ(cut.WaitLine("session lost"), "session lost");
  // After reporting the loss, the tool must exit with status 3. Wait gives -1 if it does not end
  // within its time.
  EXPECT_EQ(cut.Wait(), 3);
  // Dropping a member must leave the survivors' session open, with no "lost" event recorded.
  for (Peer* p : rest) {
    EXPECT_TRUE(p->play.Opened());
    EXPECT_EQ(std::count(p->events.begin(), p->events.end(), "lost"), 0);
  }
  EXPECT_TRUE(host.play.IsHost());
}

// Each case must make the tool exit with status 2: a non-numeric port, a port above 65535,
// providers 9 and -1, and --port with no value.
TEST(SessionProcesses, ToolRefusesBadOptionsWithItsUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--port", "port", "list"},
                                                                {"--port", "70000", "list"},
                                                                {"--provider", "9", "list"},
                                                                {"--provider", "-1", "list"},
                                                                {"--port"}}) {
    std::vector<std::string> command = {ToolPath()};
    command.insert(command.end(), args.begin(), args.end());
    ToolProcess tool(command);
    // The streamed text names the failing case in the test output.
    EXPECT_EQ(tool.Wait(), 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

// Two network namespaces joined by a veth pair: a real broadcast search between two hosts.
class LanNamespaces : public ::testing::Test {
 protected:
  // The VethPair member is built before SetUp runs. When it could not be set up, the test is
  // skipped and Why() gives the step that failed.
  void SetUp() override {
    if (!net_.Ready()) GTEST_SKIP() << net_.Why();
    a_ = net_.A();
    b_ = net_.B();
  }
  // Prefixes `ip netns exec ns`, so the tool sees only that namespace's links and addresses.
  std::vector<std::string> In(const std::string& ns, std::vector<std::string> args) {
    std::vector<std::string> out = {"ip", "netns", "exec", ns, ToolPath()};
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }
  testnet::VethPair net_{"kv", 77};
  std::string a_, b_;
};

TEST_F(LanNamespaces, SessionFoundByBroadcastAndJoinedFromAnotherHost) {
  ToolProcess host(In(a_, {"host", "Pond", "Ann"}));
  ASSERT_FALSE(host.WaitLine("joined ").empty());
  ToolProcess list(In(b_, {"list"}));
  // `list` has already exited here, so its output only needs reading; that is why 100 ms is enough
  // for the WaitLine below.
  EXPECT_EQ(list.Wait(), 0);
  std::string found = list.WaitLine("10.77.0.1:", 100);
  // The line for the host's address must contain " 1/6 Pond", and only the host is a member yet.
  EXPECT_NE(found.find(" 1/6 Pond"), std::string::npos) << found;

  ToolProcess guest(In(b_, {"join", "Pond", "Bob"}));
  ASSERT_FALSE(guest.WaitLine("member ").empty());
  guest.Type("hello");
  // The host prints received data in hex; 68656c6c6f is the bytes of the "hello" typed above.
  EXPECT_NE(host.WaitLine("message ").find(" 68656c6c6f"), std::string::npos);
}

// Three hosts in a star: the middle one (H) routes between A and B, so the A–B path can be cut
// while both still reach H.
class StarNamespaces : public ::testing::Test {
 protected:
  // Namespaces left behind by killed test runs are swept first. The names end in NamespaceTag(),
  // so concurrent test processes do not collide.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    testnet::SweepNamespaces();
    const std::string n = testnet::NamespaceTag();
    h_ = "kvH" + n, a_ = "kvSA" + n, b_ = "kvSB" + n;
    const std::vector<std::string> steps = {
        "ip netns add " + h_,
        "ip netns add " + a_,
        "ip netns add " + b_,
        "ip link add kvha" + n + " netns " + h_ + " type veth peer name kvah" + n + " netns " + a_,
        "ip link add kvhb" + n + " netns " + h_ + " type veth peer name kvbh" + n + " netns " + b_,
        "ip -n " + h_ + " addr add 10.78.1.1/24 dev kvha" + n,
        "ip -n " + h_ + " addr add 10.78.2.1/24 dev kvhb" + n,
        "ip -n " + a_ + " addr add 10.78.1.2/24 dev kvah" + n,
        "ip -n " + b_ + " addr add 10.78.2.2/24 dev kvbh" + n,
        "ip -n " + h_ + " link set kvha" + n + " up",
        "ip -n " + h_ + " link set kvhb" + n + " up",
        "ip -n " + a_ + " link set kvah" + n + " up",
        "ip -n " + b_ + " link set kvbh" + n + " up",
        "ip -n " + h_ + " link set lo up",
        "ip -n " + a_ + " link set lo up",
        "ip -n " + b_ + " link set lo up",
        "ip -n " + a_ + " route add default via 10.78.1.1",
        "ip -n " + b_ + " route add default via 10.78.2.1",
        "ip netns exec " + h_ + " sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward'",
    };
    for (const auto& step : steps) {
      // On the first failing step, TearDown deletes whatever namespaces exist (deleting a missing
      // one fails quietly), and the test is skipped naming that step. b_link_ is set only when
      // every step succeeded.
      if (std::system((step + " 2>/dev/null").c_str()) != 0) {
        TearDown();
        GTEST_SKIP() << "network namespaces not possible here (" << step << ")";
      }
    }
    b_link_ = "kvbh" + n;
  }
  void TearDown() override {
    // Deleting a namespace also removes the veth ends inside it.
    for (const auto& ns : {h_, a_, b_})
      std::system(("ip netns del " + ns + " 2>/dev/null").c_str());
  }
  std::vector<std::string> In(const std::string& ns, std::vector<std::string> args) {
    std::vector<std::string> out = {"ip", "netns", "exec", ns, ToolPath()};
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }
  // True when the shell command exits with 0; its error output is discarded.
  bool Run(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str()) == 0;
  }
  static std::uint32_t IdOf(ToolProcess& tool) {
    std::string line = tool.WaitLine("joined ");
    // Gives 0 when no "joined " line came in time, which the tests catch by checking the product
    // of the IDs.
    return line.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(line.substr(7)));
  }
  // "host ID players ID ID ..." as the tool states it, players sorted.
  static std::string State(ToolProcess& tool) {
    // IDs are sorted as strings, not numbers. For example, "state host 7 players 12 7" gives "host
    // 7 players 12 7", because "12" sorts before "7".
    tool.Type("/state");
    std::string line = tool.WaitLine("state ");
    auto at = line.find(" players");
    if (at == std::string::npos) return line;
    std::vector<std::string> ids;
    std::string rest = line.substr(at + 8);
    // `rest` starts with a space, and `i` always sits on the space before an ID. The ID runs up to
    // the next space; doubled spaces yield empty IDs, which are skipped.
    for (std::size_t i = 0; i < rest.size();) {
      std::size_t end = rest.find(' ', i + 1);
      if (end == std::string::npos) end = rest.size();
      std::string id = rest.substr(i + 1, end - i - 1);
      if (!id.empty()) ids.push_back(id);
      i = end;
    }
    std::sort(ids.begin(), ids.end());
    std::string out = line.substr(6, at - 6) + " players";
    for (const auto& id : ids) out += " " + id;
    return out;
  }
  std::string h_, a_, b_, b_link_;
};

TEST_F(StarNamespaces, OnlyTheLinkBetweenTwoMembersCutEndsWithOneMembershipAndOneHost) {
  ToolProcess host(In(h_, {"host", "Pond", "Ann"}));
  const std::uint32_t h = IdOf(host);
  ToolProcess a(In(a_, {"join", "Pond", "Bob", "10.78.1.1"}));
  const std::uint32_t a_id = IdOf(a);
  ASSERT_FALSE(a.WaitLine("member ").empty());
  ToolProcess b(In(b_, {"join", "Pond", "Cid", "10.78.2.1"}));
  const std::uint32_t b_id = IdOf(b);
  // The product is 0 when any IdOf timed out.
  ASSERT_NE(a_id * b_id * h, 0u);
  // A can only learn of B's join through H, since A and B reach each other only via H's
  // forwarding.
  ASSERT_FALSE(a.WaitLine("joined " + std::to_string(b_id)).empty()) << "B meets A through H";

  // A and B no longer reach each other; both still reach H.
  ASSERT_TRUE(Run("ip -n " + a_ + " route add blackhole 10.78.2.2/32"));
  ASSERT_TRUE(Run("ip -n " + b_ + " route add blackhole 10.78.1.2/32"));
  // The host keeps the older of the two and drops the younger, who is told so.
  EXPECT_EQ(b.WaitLine("session lost"), "session lost");
  EXPECT_EQ(b.Wait(), 3);
  EXPECT_FALSE(host.WaitLine("left " + std::to_string(b_id)).empty());
  EXPECT_FALSE(a.WaitLine("left " + std::to_string(b_id)).empty());
  // String min and max give the same order as State's string sort, so this expected line compares
  // equal.
  const std::string agreed = "host " + std::to_string(h) + " players " +
                             std::min(std::to_string(h), std::to_string(a_id)) + " " +
                             std::max(std::to_string(h), std::to_string(a_id));
  EXPECT_EQ(State(host), agreed);
  EXPECT_EQ(State(a), agreed);
  // A and H still talk.
  a.Type("still");
  EXPECT_NE(host.WaitLine("message " + std::to_string(a_id)), "");
}

TEST_F(StarNamespaces, PeerCutOffFromEveryoneLosesTheSession) {
  ToolProcess host(In(h_, {"host", "Pond", "Ann"}));
  const std::uint32_t h = IdOf(host);
  ToolProcess a(In(a_, {"join", "Pond", "Bob", "10.78.1.1"}));
  const std::uint32_t a_id = IdOf(a);
  ToolProcess b(In(b_, {"join", "Pond", "Cid", "10.78.2.1"}));
  const std::uint32_t b_id = IdOf(b);
  ASSERT_FALSE(a.WaitLine("joined " + std::to_string(b_id)).empty());

  // Taking down B's only link cuts it off from H and A alike, while A and H stay connected.
  ASSERT_TRUE(Run("ip -n " + b_ + " link set " + b_link_ + " down"));
  EXPECT_EQ(b.WaitLine("session lost"), "session lost");
  EXPECT_EQ(b.Wait(), 3);
  EXPECT_FALSE(a.WaitLine("left " + std::to_string(b_id)).empty());
  // A and the host must report the same state, and H must still be the host.
  EXPECT_EQ(State(a), State(host));
  EXPECT_NE(State(a).find("host " + std::to_string(h)), std::string::npos);
  EXPECT_NE(a_id, 0u);
}

}  // namespace
