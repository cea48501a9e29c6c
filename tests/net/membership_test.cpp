// Joining and membership on loopback: a join by address takes one search; players joining at
// once all get in; a member leaving or the host dying during a join; a failed join leaves
// nothing behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "codecs/session_wire.h"
#include "tests/net/peers.h"
#include "tests/support/free_port.h"

namespace {

using namespace session_wire;
using testnet::Peer;
using testnet::PumpUntil;
using testnet::RawPeer;

// Ports no other test uses while this one runs.
const std::uint16_t kBase = kvtest::PortBase();
constexpr std::size_t kAddressProvider = 2;  // searches the typed address only
const Guid kApp = *ParseGuid("{B32EC6C6-E98A-42AC-833C-054165599DFD}");

std::set<std::uint32_t> IdSet(const Peer& p) {
  auto ids = p.PlayerIds();
  return {ids.begin(), ids.end()};
}

// Everyone open lists the same players and names the same host, which alone thinks it hosts.
::testing::AssertionResult OneMembership(const std::vector<Peer*>& peers) {
  std::vector<Peer*> open;
  for (Peer* p : peers)
    if (p->play.Opened()) open.push_back(p);
  if (open.empty()) return ::testing::AssertionFailure() << "nobody is left in the session";
  const std::uint32_t host = open[0]->play.HostId();
  int hosts = 0;
  for (Peer* p : open) {
    if (IdSet(*p) != IdSet(*open[0]) || p->play.Players().size() != open.size())
      return ::testing::AssertionFailure() << "player lists differ";
    if (p->play.HostId() != host) return ::testing::AssertionFailure() << "hosts differ";
    hosts += p->play.IsHost() ? 1 : 0;
  }
  if (hosts != 1 || IdSet(*open[0]).count(host) == 0)
    return ::testing::AssertionFailure() << hosts << " peers think they host";
  return ::testing::AssertionSuccess();
}

TEST(Membership, JoinByAddressSearchesOnceAndWaitsForNothingMore) {
  Peer host(kBase);
  host.Host("Pond", "Ann");
  Peer seeker(kBase, kAddressProvider, "127.0.0.1");
  seeker.play.EnumSessions();
  ASSERT_EQ(seeker.play.Sessions().size(), 1u);
  const TDXPlaySession real = seeker.play.Sessions()[0];
  const auto session_port =
      static_cast<std::uint16_t>(std::stoi(real.Address.substr(real.Address.find(':') + 1)));

  // A stand-in for the address's discovery port that counts what it is asked and tells the
  // truth about the session there.
  testnet::StandInResponder stand_in(kBase + 10, [&](const DiscoveryRequest& request) {
    DiscoveryReply reply;
    reply.token = request.token;
    reply.instance = real.Instance;
    reply.session_port = session_port;
    reply.players = 1;
    reply.limit = 6;
    reply.count = 1;
    reply.name = "Pond";
    return EncodeReply(reply);
  });
  ASSERT_TRUE(stand_in.Ready());

  Peer joiner(kBase + 10, kAddressProvider, "127.0.0.1");
  joiner.play.EnumSessions();
  // A search that waited out its bound would have asked again a quarter of the way in.
  EXPECT_EQ(stand_in.Requests(), 1);
  ASSERT_EQ(joiner.play.Sessions().size(), 1u);
  joiner.play.Open(false, "Pond", "Bob");
  EXPECT_EQ(stand_in.Requests(), 1) << "joining a session of the last search searches no more";
  EXPECT_EQ(joiner.PlayerIds(), (std::vector<std::uint32_t>{joiner.Id(), host.Id()}));
  EXPECT_EQ(joiner.play.HostId(), host.Id());

  // Joining without a search first searches once, as the console tool does.
  Peer direct(kBase + 10, kAddressProvider, "127.0.0.1");
  direct.play.Open(false, "Pond", "Cid");
  EXPECT_EQ(stand_in.Requests(), 2);
}

TEST(Membership, PlayersJoiningAtTheSameInstantAllGetIn) {
  for (int joiners : {2, 5}) {
    const auto port = static_cast<std::uint16_t>(kBase + 20 + joiners * 20);
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<Peer*> all;
    for (int i = 0; i <= joiners; ++i) {
      peers.push_back(std::make_unique<Peer>(port, i == 0 ? 0 : kAddressProvider, "127.0.0.1"));
      all.push_back(peers.back().get());
    }
    peers[0]->Host("Pond", "P0");
    for (int i = 1; i <= joiners; ++i) peers[i]->play.EnumSessions();
    std::atomic<int> ready{0};
    std::vector<std::string> failures(joiners + 1);
    std::vector<std::thread> threads;
    for (int i = 1; i <= joiners; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready < joiners) std::this_thread::yield();
        try {
          peers[i]->play.Open(false, "Pond", "P" + std::to_string(i));
        } catch (const EDXPlayError& e) {
          failures[i] = std::string(e.what()) + " (" + peers[i]->play.FailureDetail() + ")";
        }
      });
    }
    for (auto& t : threads) t.join();
    for (int i = 1; i <= joiners; ++i) EXPECT_EQ(failures[i], "") << joiners << " joiners";
    ASSERT_TRUE(PumpUntil(all,
                          [&] {
                            return std::all_of(all.begin(), all.end(), [&](Peer* p) {
                              return p->play.Players().size() ==
                                     static_cast<std::size_t>(joiners + 1);
                            });
                          }))
        << joiners << " joiners";
    EXPECT_TRUE(OneMembership(all));
    EXPECT_EQ(peers[3 % (joiners + 1)]->play.HostId(), peers[0]->Id());
  }
}

// A member that is a hand-driven endpoint: joins the host, then does what a test asks when the
// next player connects to it.
class ScriptedMember {
 public:
  ScriptedMember(Peer& seeker, const std::string& session) {
    host_port_ = testnet::SessionPort(seeker, session);
    instance_ = seeker.play.Sessions().at(0).Instance;
    to_host_ = raw_.Connect(host_port_);
    raw_.Send(to_host_, EncodeHello({kApp, instance_, 0, "Raw"}));
    auto welcome = raw_.Receive();
    ok_ = welcome && welcome->kind == PacketKind::kWelcome;
    if (ok_) id_ = welcome->welcome.id;
  }
  bool Ok() const { return ok_; }
  std::uint32_t Id() const { return id_; }
  // Services the endpoint until the next player connects, then closes that connection with
  // `code` (and, when `leave`, the one to the host too, as an orderly departure).
  bool OnNextConnect(std::uint32_t code, bool leave) {
    for (;;) {
      if (!raw_.Await(ENET_EVENT_TYPE_CONNECT)) return false;
      ENetPeer* joiner = raw_.Last().peer;
      if (joiner == to_host_) continue;
      enet_peer_disconnect(joiner, code);
      if (leave) enet_peer_disconnect(to_host_, kByeCode);
      enet_host_flush(raw_.Host());
      raw_.Await(ENET_EVENT_TYPE_NONE, 300);  // let the goodbyes out
      return true;
    }
  }

 private:
  RawPeer raw_;
  ENetPeer* to_host_ = nullptr;
  std::uint16_t host_port_ = 0;
  Guid instance_{};
  bool ok_ = false;
  std::uint32_t id_ = 0;
};

TEST(Membership, MemberLeavingDuringAJoinDoesNotFailIt) {
  Peer host(kBase + 200), joiner(kBase + 200, kAddressProvider, "127.0.0.1");
  host.Host("Pond", "Ann");
  ScriptedMember leaver(joiner, "Pond");
  ASSERT_TRUE(leaver.Ok());
  ASSERT_TRUE(PumpUntil({&host}, [&] { return host.play.Players().size() == 2; }));
  joiner.play.EnumSessions();
  std::string failure;
  std::thread join([&] {
    try {
      joiner.play.Open(false, "Pond", "Bob");
    } catch (const EDXPlayError& e) {
      failure = std::string(e.what()) + " (" + joiner.play.FailureDetail() + ")";
    }
  });
  // The member leaves just as the joiner reaches it.
  EXPECT_TRUE(leaver.OnNextConnect(kByeCode, true));
  join.join();
  EXPECT_EQ(failure, "");
  ASSERT_TRUE(PumpUntil({&host, &joiner}, [&] {
    return host.play.Players().size() == 2 && joiner.play.Players().size() == 2;
  }));
  EXPECT_TRUE(OneMembership({&host, &joiner}));
  EXPECT_EQ(IdSet(joiner), (std::set<std::uint32_t>{host.Id(), joiner.Id()}));
}

TEST(Membership, FailedJoinLeavesNothingForTheNextOpen) {
  Peer host(kBase + 220), joiner(kBase + 220, kAddressProvider, "127.0.0.1");
  host.Host("Pond", "Ann");
  ScriptedMember refuser(joiner, "Pond");
  ASSERT_TRUE(refuser.Ok());
  ASSERT_TRUE(PumpUntil({&host}, [&] { return host.play.Players().size() == 2; }));
  std::vector<std::string> errors;
  joiner.play.OnError = [&](const std::string& text) { errors.push_back(text); };
  joiner.play.EnumSessions();
  std::string failure;
  std::thread join([&] {
    try {
      joiner.play.Open(false, "Pond", "Bob");
    } catch (const EDXPlayError& e) {
      failure = joiner.play.FailureDetail();
    }
  });
  // The host's game talks to the newcomer while the join is under way; then a member refuses
  // the newcomer's connection and the join fails.
  ASSERT_TRUE(PumpUntil({&host}, [&] { return host.play.Players().size() == 3; }));
  for (int i = 0; i < 5; ++i) host.play.SendMessage(0, "old!", 4);
  testnet::PumpFor({&host}, 100);
  EXPECT_TRUE(refuser.OnNextConnect(0, false));
  join.join();
  EXPECT_EQ(failure, "a player of the session cannot be reached");
  EXPECT_FALSE(joiner.play.Opened());

  joiner.events.clear();
  joiner.play.Open(true, "Lake", "Bob");
  testnet::PumpFor({&joiner}, 300);
  EXPECT_EQ(joiner.events,
            (std::vector<std::string>{"open", "add " + std::to_string(joiner.Id())}));
  EXPECT_TRUE(joiner.messages.empty());
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(joiner.PlayerIds(), (std::vector<std::uint32_t>{joiner.Id()}));
}

TEST(Membership, HostKilledDuringAJoinLeavesOneHostAndOneMembership) {
  const std::uint16_t port = kBase + 240;
  testnet::ToolProcess host({testnet::ToolPath(), "--port", std::to_string(port), "--provider", "0",
                             "host", "Pond", "Ann"});
  ASSERT_FALSE(host.WaitLine("joined ").empty());
  Peer older(port, kAddressProvider, "127.0.0.1"), younger(port, kAddressProvider, "127.0.0.1"),
      late(port, kAddressProvider, "127.0.0.1");
  older.Join("Pond", "Bob");
  younger.Join("Pond", "Cid");
  late.play.EnumSessions();
  std::vector<Peer*> all = {&older, &younger, &late};
  ASSERT_TRUE(PumpUntil(all, [&] { return younger.play.Players().size() == 3; }));

  std::thread join([&] {
    try {
      late.play.Open(false, "Pond", "Dan");
    } catch (const EDXPlayError&) {
      // Whether the join gets through depends on how far it came; the session must agree.
    }
  });
  host.Signal(SIGKILL);
  join.join();
  EXPECT_TRUE(PumpUntil(
      all,
      [&] {
        return OneMembership(all) && older.play.IsHost() &&
               older.play.Players().size() == (late.play.Opened() ? 3u : 2u);
      },
      20000))
      << OneMembership(all).message();
}

// A member that attacks the others: a hand-driven endpoint that joins, lets the next player mesh
// with it, remembers what the host tells it of newcomers, and reports members on a word.
class Eve {
 public:
  Eve(std::uint16_t host_port, const Guid& instance) : instance_(instance) {
    to_host_ = raw_.Connect(host_port);
    raw_.Send(to_host_, EncodeHello({kApp, instance_, 0, "Eve"}));
    auto welcome = raw_.Receive();
    if (welcome && welcome->kind == PacketKind::kWelcome) id_ = welcome->welcome.id;
    thread_ = std::thread([this] { Serve(); });
  }
  ~Eve() {
    stop_ = true;
    thread_.join();
  }
  std::uint32_t Id() const { return id_; }
  std::optional<Joined> HeardOf(std::uint32_t id) {
    std::lock_guard lock(mu_);
    for (const Joined& j : joined_)
      if (j.id == id) return j;
    return std::nullopt;
  }
  void Report(const session_wire::Report& report) {
    std::lock_guard lock(mu_);
    reports_.push_back(report);
  }

 private:
  void Serve() {
    while (!stop_) {
      {
        std::lock_guard lock(mu_);
        for (const auto& r : reports_) raw_.Send(to_host_, EncodeReport(r));
        reports_.clear();
      }
      if (!raw_.Await(ENET_EVENT_TYPE_RECEIVE, 20)) continue;
      auto packet = DecodePacket(raw_.LastBytes());
      if (!packet) continue;
      if (packet->kind == PacketKind::kMeshHello) raw_.Send(raw_.Last().peer, EncodeMeshOk());
      std::lock_guard lock(mu_);
      if (packet->kind == PacketKind::kJoined) joined_.push_back(packet->joined);
    }
  }
  RawPeer raw_;
  Guid instance_;
  ENetPeer* to_host_ = nullptr;
  std::uint32_t id_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Joined> joined_;
  std::vector<session_wire::Report> reports_;
};

// Waits up to `ms` for a packet of `kind` on a raw endpoint, keeping `also` serviced meanwhile
// (an endpoint left unserviced for long is timed out by the others).
bool Hears(RawPeer& raw, PacketKind kind, int ms, RawPeer* also = nullptr) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (also != nullptr) also->Await(ENET_EVENT_TYPE_NONE, 10);
    if (!raw.Await(ENET_EVENT_TYPE_RECEIVE, 10)) continue;
    auto packet = DecodePacket(raw.LastBytes());
    if (packet && packet->kind == kind) return true;
  }
  return false;
}

TEST(Membership, AMemberCanNeitherPassForANewcomerNorEjectAnother) {
  Peer ann(kBase + 300), cat(kBase + 300, kAddressProvider, "127.0.0.1");
  ann.Host("Pond", "Ann");
  const std::uint16_t host_port = testnet::SessionPort(cat, "Pond");
  const Guid instance = cat.play.Sessions().at(0).Instance;
  Eve eve(host_port, instance);
  ASSERT_NE(eve.Id(), 0u);
  cat.play.EnumSessions();
  cat.play.Open(false, "Pond", "Cat");
  std::vector<Peer*> both = {&ann, &cat};
  ASSERT_TRUE(PumpUntil(both, [&] { return ann.play.Players().size() == 3; }));

  // Bob comes and has not reached Cat yet; Eve, told of him, presents his id and the key she was
  // told to Cat first. Cat does not take her for Bob; Bob, with the key for his pair, is taken.
  RawPeer bob;
  ENetPeer* bob_to_host = bob.Connect(host_port);
  ASSERT_NE(bob_to_host, nullptr);
  bob.Send(bob_to_host, EncodeHello({kApp, instance, 0, "Bob"}));
  auto welcome = bob.Receive();
  ASSERT_TRUE(welcome && welcome->kind == PacketKind::kWelcome);
  const auto cat_record =
      std::find_if(welcome->welcome.members.begin(), welcome->welcome.members.end(),
                   [&](const MemberRecord& m) { return m.id == cat.Id(); });
  ASSERT_NE(cat_record, welcome->welcome.members.end());
  std::optional<Joined> told;
  for (int i = 0; i < 300 && !told; ++i) {
    told = eve.HeardOf(welcome->welcome.id);
    bob.Await(ENET_EVENT_TYPE_NONE, 10);
  }
  ASSERT_TRUE(told) << "Eve hears of Bob";
  RawPeer eve_again;
  ENetPeer* posing = eve_again.Connect(cat_record->port);
  ASSERT_NE(posing, nullptr);
  eve_again.Send(posing, EncodeMeshHello({instance, welcome->welcome.id, told->key}));
  EXPECT_FALSE(Hears(eve_again, PacketKind::kMeshOk, 1000, &bob)) << "Cat took Eve for Bob";
  ENetPeer* bob_to_cat = bob.Connect(cat_record->port);
  ASSERT_NE(bob_to_cat, nullptr);
  bob.Send(bob_to_cat, EncodeMeshHello({instance, welcome->welcome.id,
                                        PairKey(welcome->welcome.key, cat.Id())}));
  EXPECT_TRUE(Hears(bob, PacketKind::kMeshOk, 3000));

  // Eve, older than Cat, reports Cat's link lost and Cat abusive. Cat says its link to Eve is
  // up: Eve goes, Cat stays.
  eve.Report({cat.Id(), LinkLoss::kTimeout});
  eve.Report({cat.Id(), LinkLoss::kAbuse});
  ASSERT_TRUE(PumpUntil(both, [&] {
    return !IdSet(ann).count(eve.Id()) && !IdSet(cat).count(eve.Id());
  })) << "the reporter goes";
  testnet::PumpFor(both, 1500);
  EXPECT_TRUE(IdSet(ann).count(cat.Id())) << "Cat stays";
  EXPECT_TRUE(cat.play.Opened());
}

}  // namespace
