// What a peer may send and what is ignored: short messages, forged notices, stray datagrams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/session_wire.h"
#include "platform/net/discovery.h"
#include "platform/net/session_service.h"
#include "tests/net/peers.h"
#include "tests/support/eventually.h"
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

using testnet::SessionPort;

TEST(SessionService, ShortMessagesFromAPeerNeverReachTheGame) {
  Peer host(kBase);
  host.Host("Pond", "Ann");
  auto raw =
      session::MakeEnetService(testnet::ServiceConfig(session::Scope::kLoopback, kBase), nullptr);
  std::vector<session::FoundSession> found;
  ASSERT_TRUE(raw->Search(found));
  ASSERT_EQ(found.size(), 1u);
  session::Member me;
  std::vector<session::Member> present;
  ASSERT_TRUE(raw->Join(found[0], "Raw", me, present));
  raw->Send(0, Bytes{1, 2});
  raw->Send(0, Bytes{1, 2, 3});
  raw->Send(0, Bytes{1, 2, 3, 4});
  ASSERT_TRUE(PumpUntil({&host}, [&] { return !host.messages.empty(); }));
  testnet::PumpFor({&host}, 200);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].data, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(host.messages[0].from, me.id);
}

TEST(SessionService, NoticesCountOnlyFromTheHostAndMessagesBelongToTheirConnection) {
  Peer host(kBase + 20), guest(kBase + 20);
  host.Host("Pond", "Ann");
  std::uint16_t host_port = SessionPort(guest, "Pond");
  ASSERT_NE(host_port, 0);
  guest.Join("Pond", "Bob");
  ASSERT_TRUE(PumpUntil({&host, &guest}, [&] { return host.play.Players().size() == 2; }));

  RawPeer raw;
  // Before any introduction nothing is taken, and the stranger is shown the door.
  ENetPeer* stranger = raw.Connect(host_port);
  ASSERT_NE(stranger, nullptr);
  raw.Send(stranger, EncodeLeft(guest.Id()));
  raw.Send(stranger, EncodeData(Bytes{9, 9, 9, 9}));
  EXPECT_TRUE(raw.Await(ENET_EVENT_TYPE_DISCONNECT));

  // A proper member who then forges the host's notices.
  ENetPeer* to_host = raw.Connect(host_port);
  ASSERT_NE(to_host, nullptr);
  raw.Send(to_host, EncodeHello({kApp, {}, 0, "Eve"}));
  auto refused = raw.Receive();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, PacketKind::kRefuse) << "a wrong instance is refused";
  guest.play.EnumSessions();
  Guid instance = guest.play.Sessions().at(0).Instance;
  to_host = raw.Connect(host_port);
  raw.Send(to_host, EncodeHello({kApp, instance, 0, "Eve"}));
  auto welcome = raw.Receive();
  ASSERT_TRUE(welcome && welcome->kind == PacketKind::kWelcome);
  const std::uint32_t eve = welcome->welcome.id;
  const MemberRecord* bob = nullptr;
  for (const auto& m : welcome->welcome.members)
    if (m.id == guest.Id()) bob = &m;
  ASSERT_NE(bob, nullptr);
  ENetPeer* to_guest = raw.Connect(bob->port);
  ASSERT_NE(to_guest, nullptr);
  raw.Send(to_guest, EncodeMeshHello({instance, eve, PairKey(welcome->welcome.key, guest.Id())}));
  auto ok = raw.Receive();
  ASSERT_TRUE(ok && ok->kind == PacketKind::kMeshOk);

  raw.Send(to_guest, EncodeLeft(host.Id()));
  raw.Send(to_guest, EncodeJoined({12345, 99, 1, 0, "Ghost"}));
  raw.Send(to_host, EncodeLeft(guest.Id()));
  raw.Send(to_guest, EncodeData(Bytes{'f', 'r', 'o', 'm'}));
  ASSERT_TRUE(PumpUntil({&host, &guest}, [&] { return !guest.messages.empty(); }));
  testnet::PumpFor({&host, &guest}, 300);
  EXPECT_EQ(guest.messages[0].from, eve);
  EXPECT_EQ(guest.PlayerIds(), (std::vector<std::uint32_t>{guest.Id(), host.Id(), eve}));
  EXPECT_EQ(host.PlayerIds(), (std::vector<std::uint32_t>{host.Id(), guest.Id(), eve}));
}

TEST(SessionService, StrayAndForeignDatagramsGetNoAnswer) {
  Peer host(kBase + 40);
  host.Host("Pond", "Ann");
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(0x7F000001);
  to.sin_port = htons(kBase + 40);
  // An answer, waited for a minute when one is due and for a moment when none is.
  auto ask = [&](const Bytes& datagram, bool due = false) {
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, due ? 60000 : 300) <= 0) return Bytes{};
    Bytes reply(512);
    reply.resize(std::max<ssize_t>(recv(fd, reply.data(), reply.size(), 0), 0));
    return reply;
  };
  DiscoveryRequest good;
  good.app = kApp;
  good.token = 5;
  DiscoveryRequest foreign = good;
  foreign.app[0] ^= 1;
  Bytes truncated = EncodeRequest(good);
  truncated.pop_back();
  for (const Bytes& bad :
       {Bytes{1, 2, 3}, truncated, EncodeRequest(foreign), Bytes(kRequestSize, 0xFF)})
    EXPECT_TRUE(ask(bad).empty());
  auto reply = DecodeReply(ask(EncodeRequest(good), true));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->token, 5u);
  EXPECT_EQ(reply->name, "Pond");
  EXPECT_EQ(reply->count, 1);
  EXPECT_TRUE(ask(EncodeRequest(good)).empty()) << "the same request is answered once";
  close(fd);

  // Noise at the session port leaves the session working.
  Peer guest(kBase + 40);
  std::uint16_t port = SessionPort(guest, "Pond");
  int noise = socket(AF_INET, SOCK_DGRAM, 0);
  to.sin_port = htons(port);
  for (int i = 0; i < 50; ++i) {
    Bytes junk(static_cast<std::size_t>(i * 7 % 120), static_cast<std::uint8_t>(i * 37));
    sendto(noise, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  close(noise);
  guest.Join("Pond", "Bob");
  guest.play.SendMessage(0, "ping", 4);
  EXPECT_TRUE(PumpUntil({&host, &guest}, [&] { return host.messages.size() == 1; }));
}

TEST(SessionService, OnePortOwnerAnswersEachSearchWithOneReplyAndTheRestWhenAsked) {
  // Five sessions on one machine, with names long enough that a reply has room for one only.
  const std::uint16_t port = kBase + 60;
  std::vector<std::unique_ptr<Peer>> hosts;
  std::vector<std::string> names;
  for (char c : std::string("ABCDE")) {
    names.push_back(std::string(session_wire::kMaxNameLength - 1, 'x') + c);
    hosts.push_back(std::make_unique<Peer>(port));
    hosts.back()->Host(names.back(), "Ann");
  }
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  std::uint64_t token = 100;
  // Sends one request and collects the answers: `expected` of them, however long a busy
  // machine takes (a minute at most), and whatever more comes within a moment.
  auto ask = [&](std::uint32_t ip, std::uint64_t use_token, std::size_t expected,
                 std::uint8_t first = 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    DiscoveryRequest request;
    request.app = kApp;
    request.token = use_token;
    request.first = first;
    Bytes datagram = EncodeRequest(request);
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::vector<Bytes> replies;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, replies.size() < expected ? 60000 : 300) > 0) {
      Bytes reply(512);
      reply.resize(std::max<ssize_t>(recv(fd, reply.data(), reply.size(), 0), 0));
      replies.push_back(reply);
    }
    return replies;
  };
  // The other hosts register with the port's owner within a moment.
  for (int tries = 0; tries < 20; ++tries) {
    const auto replies = ask(0x7F000001, ++token, 1);
    if (replies.size() == 1 && DecodeReply(replies[0]) && DecodeReply(replies[0])->count == 5)
      break;
  }
  for (std::uint32_t target : {0x7F000001u, 0x7FFFFFFFu}) {  // addressed, and broadcast
    SCOPED_TRACE(target);
    std::vector<std::string> listed;
    std::uint8_t first = 0;
    for (int round = 0; round < 10; ++round) {
      const std::uint64_t asked = ++token;
      const auto replies = ask(target, asked, 1, first);
      ASSERT_EQ(replies.size(), 1u) << "one reply to each request, however many sessions";
      EXPECT_LE(replies[0].size(), kRequestSize) << "no reply outgrows the request";
      auto reply = DecodeReply(replies[0]);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->token, asked);
      EXPECT_EQ(reply->count, 5);
      listed.push_back(reply->name);
      for (const auto& more : reply->more) listed.push_back(more.name);
      EXPECT_TRUE(ask(target, asked, 0, first).empty()) << "the same request is answered once";
      if (reply->next == 0) break;
      EXPECT_EQ(reply->next, listed.size()) << "the rest starts where this reply stopped";
      first = reply->next;
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, names);
  }
  // The game's own search asks for the rest and finds them all.
  Peer searcher(port);
  searcher.play.EnumSessions();
  EXPECT_EQ(searcher.play.Sessions().size(), 5u);
  // When the owner's session ends, another takes the port over and lists the rest.
  hosts[0]->play.Close();
  std::vector<Bytes> replies;
  for (int tries = 0; tries < 20; ++tries) {
    replies = ask(0x7F000001, ++token, 1);
    if (replies.size() == 1 && DecodeReply(replies[0])->count == 4) break;
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(DecodeReply(replies[0])->count, 4);
  close(fd);
}

// What a member may put on another, at the edges the service keeps, seen through its own
// interface: the largest message it carries, and the most a peer holds unread from one member,
// each message counting its bytes and its bookkeeping.
class ServiceLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    session::Config config;
    config.app = kApp;
    config.scope = session::Scope::kLoopback;
    config.discovery_port = static_cast<std::uint16_t>(kBase + 80);
    config.session_port = static_cast<std::uint16_t>(kBase + 81);
    ann_ = session::MakeEnetService(config, nullptr);
    bob_ = session::MakeEnetService(config, nullptr);
    ASSERT_TRUE(ann_ && bob_);
    session::Member member;
    ASSERT_TRUE(ann_->Create("Pond", 6, "Ann", member));
    std::vector<session::FoundSession> found;
    for (int tries = 0; tries < 30 && found.empty(); ++tries) ASSERT_TRUE(bob_->Search(found));
    ASSERT_EQ(found.size(), 1u);
    std::vector<session::Member> present;
    ASSERT_TRUE(bob_->Join(found[0], "Bob", bob_id_, present));
    // Ann has taken everything the join brought, and what she sent has arrived: she holds
    // nothing.
    ASSERT_TRUE(kvtest::Eventually([&] {
      session::Incoming in;
      while (ann_->Next(in)) joined_ = joined_ || (in.from == 0 && Notice(in) == kSysCreatePlayer);
      return joined_ && ann_->BufferUsage().held == 0;
    }));
  }

  static std::uint32_t Notice(const session::Incoming& in) {
    const auto notice = DecodeSystem(in.data);
    return notice ? notice->type : 0;
  }
  // Bob sends `count` messages of `size` bytes; true once Ann holds them all unread.
  bool BobSends(int count, std::size_t size) {
    for (int i = 0; i < count; ++i) bob_->Send(0, Bytes(size, static_cast<std::uint8_t>(i)));
    held_ += static_cast<std::size_t>(count) * (size + session::Limits::kEntryCost);
    return kvtest::Eventually([&] { return ann_->BufferUsage().held == held_; });
  }
  // What Ann takes next, waiting for it.
  session::Incoming AnnTakes() {
    session::Incoming in;
    EXPECT_TRUE(kvtest::Eventually([&] { return ann_->Next(in); }));
    if (in.from == bob_id_.id) held_ -= in.data.size() + session::Limits::kEntryCost;
    return in;
  }

  std::unique_ptr<session::Service> ann_, bob_;
  session::Member bob_id_;
  bool joined_ = false;
  std::size_t held_ = 0;  // what Ann holds unread from Bob
};

TEST_F(ServiceLimits, TheLargestMessagePassesAndOneByteMoreNeverArrives) {
  constexpr std::size_t kLargest = kMaxDataLength;
  bob_->Send(0, Bytes(kLargest, 1));
  session::Incoming in = AnnTakes();
  EXPECT_EQ(in.from, bob_id_.id);
  EXPECT_EQ(in.data.size(), kLargest);
  bob_->Send(0, Bytes(kLargest + 1, 2));
  bob_->Send(0, Bytes{'n', 'e', 'x', 't'});
  in = AnnTakes();
  EXPECT_EQ(in.data, (Bytes{'n', 'e', 'x', 't'})) << "the oversized message went nowhere";
}

TEST_F(ServiceLimits, UnreadMessagesFillTheirBoundExactlyAndOneByteMoreDropsTheMember) {
  // 128 messages of 4032 bytes, each counted with its bookkeeping, are the bound exactly.
  constexpr std::size_t kCost = session::Limits::kInboxPerMember / 128;
  constexpr std::size_t kSize = kCost - session::Limits::kEntryCost;
  for (int batch = 0; batch < 8; ++batch) ASSERT_TRUE(BobSends(16, kSize)) << batch;
  EXPECT_EQ(held_, session::Limits::kInboxPerMember);
  // Ann reads one; the next may take its place and one byte more may not. Ann reads on once
  // her side has dealt with it.
  EXPECT_EQ(AnnTakes().data.size(), kSize);
  const std::size_t before = ann_->BufferUsage().held;
  bob_->Send(0, Bytes(kSize + 1, 3));
  ASSERT_TRUE(kvtest::Eventually([&] { return ann_->BufferUsage().held != before; }));
  bool dropped = false;
  int from_bob = 0;
  ASSERT_TRUE(kvtest::Eventually([&] {
    session::Incoming in;
    while (ann_->Next(in)) {
      if (in.from == bob_id_.id) ++from_bob;
      if (in.from == 0) {
        const auto notice = DecodeSystem(in.data);
        dropped =
            dropped || (notice && notice->type == kSysLinkDropped && notice->id == bob_id_.id);
      }
    }
    return dropped;
  }));
  EXPECT_EQ(from_bob, 127) << "every message within the bound was kept, the one past it not";
}

TEST(SessionService, AHostClosedToNewcomersRefusesThemBeforeAnyMemberHearsOfThem) {
  const std::uint16_t port = kBase + 100;
  auto host =
      session::MakeEnetService(testnet::ServiceConfig(session::Scope::kLoopback, port), nullptr);
  session::Member ann;
  ASSERT_TRUE(host->Create("Pond", 6, "Ann", ann));
  Peer bob(port, kAddressProvider, "127.0.0.1");
  bob.Join("Pond", "Bob");
  const auto events = bob.events;
  host->SetJoinable(false);
  Peer cat(port, kAddressProvider, "127.0.0.1");
  cat.play.EnumSessions();
  EXPECT_THROW(cat.play.Open(false, "Pond", "Cat"), EDXPlayError);
  EXPECT_EQ(cat.play.FailureDetail(), "the game is already running");
  EXPECT_EQ(bob.PlayerIds().size(), 2u);

  // Once open again the member hears of the newcomer once: the refused try left no trace.
  host->SetJoinable(true);
  cat.Join("Pond", "Cat");
  EXPECT_TRUE(PumpUntil({&bob}, [&] { return bob.PlayerIds().size() == 3; }));
  std::vector<std::string> heard(bob.events.begin() + events.size(), bob.events.end());
  EXPECT_EQ(heard, std::vector<std::string>{"add " + std::to_string(cat.Id())});
}

}  // namespace
