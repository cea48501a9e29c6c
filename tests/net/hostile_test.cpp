// Hostile traffic against a real session on loopback: floods of junk, forgeries and messages
// must leave the victim's memory bounded, its game thread running and every other peer as it
// was; a member that sends past what may be held for it is dropped with an error.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "codecs/session_wire.h"
#include "platform/net/session_service.h"
#include "tests/net/peers.h"
#include "tests/support/free_port.h"

namespace {

using namespace session_wire;
using testnet::Peer;
using testnet::PumpUntil;
using Clock = std::chrono::steady_clock;

// Ports no other test uses while this one runs.
const std::uint16_t kBase = kvtest::PortBase();
constexpr std::size_t kAddressProvider = 2;
const Guid kApp = *ParseGuid("{B32EC6C6-E98A-42AC-833C-054165599DFD}");

// What the victim may hold for others under attack: every unconfirmed link full, plus the
// game's own traffic.
constexpr std::size_t kStatedBound =
    session::Limits::kUnconfirmedLinks * session::Limits::kHeldPerLink + 64 * 1024;

long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

Bytes RandomBytes(std::mt19937& rng, std::size_t size) {
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// The attacker: junk datagrams at both ports, then connection after connection carrying
// malformed and oversized packets, forged introductions and a stream of random messages.
struct AttackReport {
  long datagrams = 0;
  long connections = 0;
  long messages = 0;
};

// The fewest messages that make an attack worth the name; it goes on at least that long,
// however slowly a busy machine lets it send.
constexpr long kEnoughMessages = 100000;

AttackReport Attack(std::uint16_t discovery_port, std::uint16_t session_port,
                    std::uint32_t member_id, const Guid& instance, int seconds) {
  AttackReport report;
  std::mt19937 rng(1234);
  const auto planned_end = Clock::now() + std::chrono::seconds(seconds);
  const auto give_up = Clock::now() + std::chrono::minutes(5);
  auto going = [&] {
    const auto now = Clock::now();
    return now < give_up && (now < planned_end || report.messages < kEnoughMessages);
  };

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(0x7F000001);
  for (int i = 0; i < 20000; ++i) {
    to.sin_port = htons(i % 2 ? discovery_port : session_port);
    Bytes junk = RandomBytes(rng, rng() % 1400);
    if (i % 7 == 0 && junk.size() >= 5) junk[0] = 'K', junk[1] = 'V', junk[2] = 'S', junk[3] = 'D';
    sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ++report.datagrams;
  }
  close(fd);

  testnet::RawPeer raw;
  ENetHost* host = raw.Host();
  constexpr long kMessages = 1000000;
  while (report.messages < kMessages && going()) {
    ENetPeer* peer = raw.Connect(session_port);
    if (peer == nullptr) continue;
    ++report.connections;
    const Bytes oversized(70000, 8);
    switch (report.connections % 4) {
      case 0:
        for (const Bytes& bad : {Bytes{}, Bytes{0}, Bytes{200, 1, 2}, Bytes{1, 2, 3}, oversized})
          raw.Send(peer, bad);
        break;
      case 1:
        raw.Send(peer, EncodeHello({kApp, Guid{}, 0, "Eve"}));  // an instance that is not there
        break;
      case 2:
        // Posing as a member without its key.
        raw.Send(peer, EncodeMeshHello({instance, member_id, rng()}));
        break;
      default:
        raw.Send(peer, EncodeMeshHello({instance, static_cast<std::uint32_t>(rng()) | 1, rng()}));
        break;
    }
    // Messages until the victim hangs up; what it drops unread costs it nothing.
    bool open = true;
    while (open && report.messages < kMessages && going()) {
      for (int i = 0; i < 512; ++i, ++report.messages) {
        Bytes data = EncodeData(RandomBytes(rng, 1 + rng() % 64));
        enet_peer_send(peer, 0,
                       enet_packet_create(data.data(), data.size(), ENET_PACKET_FLAG_UNSEQUENCED));
      }
      ENetEvent event;
      while (enet_host_service(host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer == peer) open = false;
      }
    }
    enet_peer_reset(peer);
  }
  return report;
}

TEST(HostilePeer, FloodsAndForgeriesLeaveMemoryBoundedTheGameRunningAndOthersUntouched) {
  Peer victim(kBase), other(kBase, kAddressProvider, "127.0.0.1");
  victim.Host("Pond", "Ann");
  other.Join("Pond", "Bob");
  ASSERT_TRUE(PumpUntil({&victim, &other}, [&] { return victim.play.Players().size() == 2; }));
  Peer seeker(kBase, kAddressProvider, "127.0.0.1");
  const std::uint16_t session_port = testnet::SessionPort(seeker, "Pond");
  const Guid instance = seeker.play.Sessions().at(0).Instance;
  const auto victim_ids = victim.PlayerIds(), other_ids = other.PlayerIds();
  const auto other_events = other.events;
  std::vector<std::string> errors;
  victim.play.OnError = [&](const std::string& text) { errors.push_back(text); };
  const long rss_before = PeakRssKiB();

  std::atomic<bool> done{false};
  AttackReport report;
  std::thread attacker([&] {
    report = Attack(kBase, session_port, other.Id(), instance, 10);
    done = true;
  });

  // The victim's game: a frame every 16 ms, each one sending a message to the other player.
  const auto start = Clock::now();
  auto next = start;
  std::uint32_t frames = 0;
  double worst_gap_ms = 0;
  auto last = start;
  while (!done) {
    victim.play.SendMessage(0, &frames, sizeof frames);
    ++frames;
    for (Peer* p : {&victim, &other})
      if (p->woken.exchange(false)) p->play.HandleWake();
    next += std::chrono::milliseconds(16);
    std::this_thread::sleep_until(next);
    auto now = Clock::now();
    worst_gap_ms =
        std::max(worst_gap_ms, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  attacker.join();
  const long rss_after = PeakRssKiB();
  std::cout << "attack: " << report.datagrams << " junk datagrams, " << report.connections
            << " connections, " << report.messages << " messages\n"
            << "victim: " << frames / seconds << " frames/s (nominal 62.5), worst frame gap "
            << worst_gap_ms << " ms; held at most " << victim.play.BufferUsage().Peak
            << " bytes (bound " << kStatedBound << "); peak RSS grew " << rss_after - rss_before
            << " KiB\n";
  RecordProperty("frames_per_second", std::to_string(frames / seconds));

  ASSERT_TRUE(PumpUntil({&victim, &other}, [&] { return other.messages.size() == frames; }))
      << "every frame's message reached the other player";
  for (std::uint32_t i = 0; i < frames; ++i) {
    ASSERT_EQ(other.messages[i].data,
              Bytes({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 0}));
  }
  EXPECT_GE(report.messages, kEnoughMessages) << "the attack was too weak to show anything";
  EXPECT_LE(victim.play.BufferUsage().Peak, kStatedBound);
  EXPECT_TRUE(victim.messages.empty()) << "nothing of the attacker reached the game";
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(victim.PlayerIds(), victim_ids);
  EXPECT_EQ(other.PlayerIds(), other_ids);
  EXPECT_EQ(other.events, other_events);
  EXPECT_TRUE(victim.play.IsHost());
  EXPECT_EQ(other.play.HostId(), victim.Id());
}

TEST(HostilePeer, MemberSendingPastItsBoundIsDroppedWithAnError) {
  const std::uint16_t port = kBase + 40;
  Peer host(port), victim(port, kAddressProvider, "127.0.0.1");
  host.Host("Pond", "Ann");
  victim.Join("Pond", "Bob");
  auto flooder =
      session::MakeEnetService(testnet::ServiceConfig(session::Scope::kInternet, port), nullptr);
  std::vector<session::FoundSession> found;
  ASSERT_TRUE(flooder->Search(found));
  ASSERT_EQ(found.size(), 1u);
  session::Member me;
  std::vector<session::Member> present;
  ASSERT_TRUE(flooder->Join(found[0], "Flo", me, present));
  ASSERT_TRUE(PumpUntil({&host, &victim}, [&] {
    return host.play.Players().size() == 3 && victim.play.Players().size() == 3;
  }));
  std::vector<std::string> errors;
  victim.play.OnError = [&](const std::string& text) { errors.push_back(text); };

  // The victim's game takes nothing while the member floods; the host's keeps up, taking each
  // batch before the next goes (until the member is gone), however slow the machine.
  constexpr int kMessages = 12000;  // 12-byte messages, well past what the victim holds
  const std::uint8_t message[12] = {22, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0x7B, 0, 0};
  for (int sent = 400; sent <= kMessages; sent += 400) {
    for (int i = 0; i < 400; ++i) flooder->Send(0, message);
    ASSERT_TRUE(PumpUntil({&host}, [&] {
      return host.messages.size() >= static_cast<std::size_t>(sent) ||
             host.play.Players().size() < 3;
    }));
  }
  ASSERT_TRUE(PumpUntil({&host, &victim}, [&] {
    return host.play.Players().size() == 2 && victim.play.Players().size() == 2;
  }));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Player Flo was disconnected: more data than the session holds");
  EXPECT_GT(victim.messages.size(), 0u);
  EXPECT_LT(victim.messages.size(), static_cast<std::size_t>(kMessages));
  EXPECT_LE(victim.play.BufferUsage().Peak,
            session::Limits::kInboxPerMember + session::Limits::kEntryCost * 64);
  EXPECT_EQ(victim.PlayerIds(), (std::vector<std::uint32_t>{victim.Id(), host.Id()}));
  EXPECT_EQ(host.PlayerIds(), (std::vector<std::uint32_t>{host.Id(), victim.Id()}));
  EXPECT_EQ(victim.play.HostId(), host.Id());
}

TEST(HostilePeer, AFloodOfConnectionAttemptsNeverKeepsAnHonestJoinerOut) {
  // Attempts from sixteen addresses that never finish their handshake, renewed five times a
  // second: alone, they would hold every connection slot of the host for the transport's whole
  // time-out.
  const std::uint16_t port = kBase + 60;
  Peer host(port), joiner(port, kAddressProvider, "127.0.0.1");
  host.Host("Pond", "Ann");
  const std::uint16_t session_port = testnet::SessionPort(joiner, "Pond");
  ASSERT_NE(session_port, 0);
  std::atomic<bool> stop{false};
  std::atomic<long> attempts{0};
  std::thread flood([&] {
    std::vector<std::unique_ptr<testnet::RawPeer>> raws;
    for (std::uint32_t k = 0; k < 16; ++k)
      raws.push_back(std::make_unique<testnet::RawPeer>(0x7F000100 + k, 32));
    ENetAddress to{};
    to.host = htonl(0x7F000001);
    to.port = session_port;
    while (!stop) {
      for (auto& raw : raws) {
        ENetHost* h = raw->Host();
        for (ENetPeer* p = h->peers; p < h->peers + h->peerCount; ++p) enet_peer_reset(p);
        for (std::size_t i = 0; i < h->peerCount; ++i, ++attempts) enet_host_connect(h, &to, 1, 0);
        enet_host_flush(h);  // the attempts go out; nothing that comes back is ever read
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string failure;
  try {
    joiner.play.EnumSessions();
    joiner.play.Open(false, "Pond", "Bob");
  } catch (const EDXPlayError& e) {
    failure = std::string(e.what()) + " (" + joiner.play.FailureDetail() + ")";
  }
  const bool in = failure.empty() && PumpUntil({&host, &joiner}, [&] {
                    return host.play.Players().size() == 2 && joiner.play.Players().size() == 2;
                  });
  stop = true;
  flood.join();
  EXPECT_TRUE(in) << failure;
  EXPECT_GT(attempts.load(), 1000);
}

}  // namespace
