// The coordinator of Internet games on loopback, spoken to with raw datagrams as peers and
// strangers would: registration behind a cookie, the list, introductions, the relay between the
// two it introduced only, its budget, a flood, and registrations that expire.
#include "server/coordinator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "tests/support/eventually.h"

namespace {

using coordinator::Coordinator;
using coordinator::CoordinatorOptions;
using namespace coordinator_wire;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLoopback = 0x7F000001;

Guid App() {
  Guid g{};
  g.fill(0x5A);
  return g;
}

std::string Hex(const Guid& g) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (auto b : g) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// One UDP socket on loopback, at 127.0.0.1 or any other address of 127.0.0.0/8.
class Udp {
 public:
  explicit Udp(std::uint32_t ip = kLoopback) : ip_(ip) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Udp() { close(fd_); }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  Endpoint At() const { return {ip_, port_}; }
  void SendBytes(const Bytes& bytes, std::uint16_t to) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(to);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  void Send(const Datagram& d, std::uint16_t to) {
    const Bytes bytes = Encode(d);
    last_request_ = bytes.size();
    SendBytes(bytes, to);
  }

  struct Got {
    Bytes bytes;
    std::uint16_t from = 0;
    std::optional<Datagram> d;
  };
  // The next datagram from port `from` (0: any) within `ms`; others are dropped on the way.
  // Waiting for an answer takes long only on a machine too busy to give one sooner.
  std::optional<Got> Receive(std::uint16_t from, int ms = 30000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      Got got;
      got.bytes.resize(5000);
      sockaddr_in a{};
      socklen_t len = sizeof a;
      const ssize_t n = recvfrom(fd_, got.bytes.data(), got.bytes.size(), 0,
                                 reinterpret_cast<sockaddr*>(&a), &len);
      if (n < 0) continue;
      got.bytes.resize(static_cast<std::size_t>(n));
      got.from = ntohs(a.sin_port);
      if (from != 0 && got.from != from) continue;
      got.d = Decode(got.bytes);
      return got;
    }
  }
  // An answer from the coordinator's port, never larger than what was asked.
  std::optional<Datagram> Answer(std::uint16_t port, int ms = 30000) {
    auto got = Receive(port, ms);
    if (!got) return std::nullopt;
    EXPECT_LE(got->bytes.size(), last_request_) << "an answer outgrew its request";
    return got->d;
  }

 private:
  std::uint32_t ip_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::size_t last_request_ = 0;
};

struct Place {
  std::uint64_t session = 0;
  std::uint32_t handle = 0;
  std::uint64_t secret = 0;
};

class CoordinatorTest : public ::testing::Test {
 protected:
  void Start(CoordinatorOptions options = {}) {
    server_ = std::make_unique<Coordinator>(options);
    ASSERT_TRUE(server_->Bind("127.0.0.1", 0));
    port_ = static_cast<std::uint16_t>(server_->Port());
    thread_ = std::thread([this] { server_->Run(); });
  }
  void TearDown() override {
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
  }

  // Asks once without a cookie, then with the one the challenge brought.
  std::optional<Datagram> WithCookie(Udp& udp, Datagram request) {
    udp.Send(request, port_);
    auto challenge = udp.Answer(port_);
    if (!challenge || challenge->kind != Kind::kChallenge) return std::nullopt;
    request.cookie = challenge->cookie;
    udp.Send(request, port_);
    return udp.Answer(port_);
  }
  Place Register(Udp& host, const std::string& name, std::uint8_t instance_byte = 1) {
    Datagram r;
    r.kind = Kind::kRegister;
    r.app = App();
    r.instance.fill(instance_byte);
    r.name = name;
    r.players = 1;
    r.limit = 6;
    auto got = WithCookie(host, r);
    EXPECT_TRUE(got && got->kind == Kind::kRegistered);
    if (!got) return {};
    EXPECT_EQ(got->you, host.At());
    return {got->session, got->handle, got->secret};
  }
  Place Join(Udp& joiner, std::uint64_t session, Datagram* answer = nullptr) {
    Datagram j;
    j.kind = Kind::kJoin;
    j.app = App();
    j.session = session;
    auto got = WithCookie(joiner, j);
    EXPECT_TRUE(got && got->kind == Kind::kJoined);
    if (!got) return {};
    if (answer) *answer = *got;
    return {session, got->handle, got->secret};
  }
  Datagram Asking(Kind kind, const Place& place, std::uint32_t target = 0) {
    Datagram d;
    d.kind = kind;
    d.session = place.session;
    d.handle = place.handle;
    d.secret = place.secret;
    d.target = target;
    return d;
  }
  std::string List() { return server_->GameList(Hex(App()), ""); }

  // A relay between joiner and host, both bound; the ports each sends to.
  struct Pair {
    std::uint16_t joiner_side = 0, host_side = 0;
  };
  Pair Relay(Udp& host, const Place& h, Udp& joiner, const Place& j) {
    joiner.Send(Asking(Kind::kRelay, j, h.handle), port_);
    auto relayed = joiner.Answer(port_);
    EXPECT_TRUE(relayed && relayed->kind == Kind::kRelayed);
    auto offer = host.Receive(port_);
    EXPECT_TRUE(offer && offer->d && offer->d->kind == Kind::kRelayOffer);
    if (!relayed || !offer || !offer->d) return {};
    EXPECT_EQ(offer->d->handle, j.handle);
    Datagram bind;
    bind.kind = Kind::kRelayBind;
    bind.token = relayed->token;
    joiner.Send(bind, relayed->relay_port);
    auto one = joiner.Answer(relayed->relay_port);
    EXPECT_TRUE(one && one->kind == Kind::kRelayBound && one->state == 1);
    bind.token = offer->d->token;
    host.Send(bind, offer->d->relay_port);
    auto both = host.Answer(offer->d->relay_port);
    EXPECT_TRUE(both && both->kind == Kind::kRelayBound && both->state == 2);
    // The side that bound first hears at once that the other has.
    auto told = joiner.Receive(relayed->relay_port);
    EXPECT_TRUE(told && told->d && told->d->kind == Kind::kRelayBound && told->d->state == 2);
    return {relayed->relay_port, offer->d->relay_port};
  }

  std::unique_ptr<Coordinator> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

TEST_F(CoordinatorTest, RegistrationWantsTheCookieAndTheListFollowsTheHost) {
  Start();
  Udp host;
  Datagram forged;
  forged.kind = Kind::kRegister;
  forged.app = App();
  forged.name = "Forged";
  forged.cookie.fill(0xAA);
  host.Send(forged, port_);
  auto challenge = host.Answer(port_);
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->kind, Kind::kChallenge);
  EXPECT_EQ(List(), "") << "nothing is kept for an address that has not answered";

  const Place place = Register(host, "Pond");
  EXPECT_NE(List().find(" 1 6 0 506f6e64\n"), std::string::npos) << List();
  // The check port asks whether the host can be reached unasked; its answer marks it so.
  auto check = host.Receive(static_cast<std::uint16_t>(port_ + 1));
  ASSERT_TRUE(check && check->d && check->d->kind == Kind::kCheck);
  Datagram ack = *check->d;
  ack.kind = Kind::kCheckAck;
  host.Send(ack, static_cast<std::uint16_t>(port_ + 1));
  Datagram alive = Asking(Kind::kKeepAlive, place);
  alive.flags = kHosting;
  alive.players = 3;
  alive.limit = 6;
  for (int i = 0; i < 20 && List().find(" 3 6 1 ") == std::string::npos; ++i) {
    host.Send(alive, port_);
    auto answer = host.Answer(port_);
    ASSERT_TRUE(answer && answer->kind == Kind::kAlive);
    EXPECT_EQ(answer->you, host.At());
  }
  EXPECT_NE(List().find(" 3 6 1 506f6e64\n"), std::string::npos) << List();

  // A second registration of the same game, its answer lost, gets the same place.
  Datagram again;
  again.kind = Kind::kRegister;
  again.app = App();
  again.instance.fill(1);
  again.name = "Pond";
  auto same = WithCookie(host, again);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->session, place.session);

  Datagram wrong = Asking(Kind::kKeepAlive, place);
  wrong.secret ^= 1;
  host.Send(wrong, port_);
  auto refused = host.Answer(port_);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, Kind::kRefused);

  host.Send(Asking(Kind::kLeave, place), port_);
  kvtest::Eventually([&] { return List().empty(); });
  EXPECT_EQ(List(), "");
  EXPECT_EQ(server_->Stats().sessions, 0u);
}

TEST_F(CoordinatorTest, RegistrationsExpireWhenTheirHostGoesSilent) {
  // Talk speaks thirty times as often as the coordinator's patience asks: a busy machine that
  // holds this thread back a while still leaves it well inside.
  CoordinatorOptions options;
  options.expire = std::chrono::milliseconds(3000);
  Start(options);
  Udp quiet, talking;
  Register(quiet, "Quiet", 1);
  const Place t = Register(talking, "Talk", 2);
  Datagram alive = Asking(Kind::kKeepAlive, t);
  alive.flags = kHosting;
  alive.players = 1;
  alive.limit = 6;
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (List().find("5175696574") != std::string::npos && Clock::now() < end) {
    talking.Send(alive, port_);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string list = List();
  EXPECT_EQ(list.find("5175696574"), std::string::npos) << "Quiet is gone";
  EXPECT_NE(list.find("54616c6b"), std::string::npos) << "Talk stays";
  EXPECT_EQ(server_->Stats().sessions, 1u);
}

TEST_F(CoordinatorTest, AnIntroductionTellsEachSideTheOthersAddress) {
  Start();
  Udp host, joiner;
  const Place h = Register(host, "Pond");
  Datagram joined;
  const Place j = Join(joiner, h.session, &joined);
  EXPECT_EQ(joined.host, h.handle);
  EXPECT_EQ(joined.peer, host.At());
  EXPECT_EQ(joined.you, joiner.At());

  // Looking up only tells the asker.
  Datagram lookup = Asking(Kind::kIntroduce, j, h.handle);
  lookup.flags = kLookUpOnly;
  joiner.Send(lookup, port_);
  auto looked = joiner.Answer(port_);
  ASSERT_TRUE(looked && looked->kind == Kind::kIntroduced);
  EXPECT_EQ(looked->peer, host.At());
  auto nothing = host.Receive(port_, 200);
  EXPECT_FALSE(nothing && nothing->d && nothing->d->kind == Kind::kIntro);

  joiner.Send(Asking(Kind::kIntroduce, j, h.handle), port_);
  ASSERT_TRUE(joiner.Answer(port_));
  auto intro = host.Receive(port_);
  ASSERT_TRUE(intro && intro->d && intro->d->kind == Kind::kIntro);
  EXPECT_EQ(intro->d->handle, j.handle);
  EXPECT_EQ(intro->d->peer, joiner.At());
  EXPECT_EQ(intro->d->session, h.session);

  // Nobody is introduced to a member of another session, or to itself.
  Udp other;
  const Place o = Register(other, "Lake", 2);
  for (const Datagram& bad :
       {Asking(Kind::kIntroduce, o, h.handle), Asking(Kind::kIntroduce, j, j.handle),
        Asking(Kind::kIntroduce, j, 12345)}) {
    Udp& asker = bad.handle == o.handle ? other : joiner;
    asker.Send(bad, port_);
    auto answer = asker.Answer(port_);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, Kind::kRefused);
  }
}

TEST_F(CoordinatorTest, TheRelayCarriesOnlyBetweenTheTwoItIntroduced) {
  Start();
  Udp host, joiner, stranger;
  const Place h = Register(host, "Pond");
  const Place j = Join(joiner, h.session);
  const Pair pair = Relay(host, h, joiner, j);
  ASSERT_NE(pair.joiner_side, 0);

  joiner.SendBytes({'h', 'i'}, pair.joiner_side);
  auto at_host = host.Receive(pair.host_side);
  ASSERT_TRUE(at_host);
  EXPECT_EQ(at_host->bytes, (Bytes{'h', 'i'}));
  EXPECT_EQ(at_host->from, pair.host_side) << "the joiner appears at the host's relay port";
  host.SendBytes({'y', 'o'}, pair.host_side);
  auto at_joiner = joiner.Receive(pair.joiner_side);
  ASSERT_TRUE(at_joiner);
  EXPECT_EQ(at_joiner->bytes, (Bytes{'y', 'o'}));
  EXPECT_EQ(at_joiner->from, pair.joiner_side);

  // A stranger's datagrams, and binds with a made-up token, go nowhere.
  const auto dropped = server_->Stats().dropped;
  Datagram bind;
  bind.kind = Kind::kRelayBind;
  bind.token = 0x1234;
  for (std::uint16_t side : {pair.joiner_side, pair.host_side}) {
    stranger.SendBytes({'x'}, side);
    stranger.Send(bind, side);
  }
  // (The members hear only their relay ports here: the check port may ask them meanwhile.)
  EXPECT_FALSE(host.Receive(pair.host_side, 200));
  EXPECT_FALSE(joiner.Receive(pair.joiner_side, 50));
  EXPECT_FALSE(stranger.Receive(0, 50));
  kvtest::Eventually([&] { return server_->Stats().dropped >= dropped + 4; });
  EXPECT_GE(server_->Stats().dropped, dropped + 4);

  // Nor does the relay take requests for members it does not know together.
  Udp other;
  const Place o = Register(other, "Lake", 2);
  other.Send(Asking(Kind::kRelay, o, h.handle), port_);
  auto refused = other.Answer(port_);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, Kind::kRefused);
  EXPECT_EQ(server_->Stats().relays, 1u);

  // The pair still talks, and the relay goes when the host leaves.
  joiner.SendBytes({'!'}, pair.joiner_side);
  ASSERT_TRUE(host.Receive(pair.host_side));
  host.Send(Asking(Kind::kLeave, h), port_);
  kvtest::Eventually([&] { return server_->Stats().relays == 0; });
  EXPECT_EQ(server_->Stats().relays, 0u);
}

TEST_F(CoordinatorTest, TheRelayKeepsToTheSessionsBudget) {
  CoordinatorOptions options;
  options.relay_packets_per_second = 100;
  Start(options);
  Udp host, joiner;
  const Place h = Register(host, "Pond");
  const Place j = Join(joiner, h.session);
  const Pair pair = Relay(host, h, joiner, j);
  // Batches small enough for the sockets' buffers, each one counted by the relay (forwarded or
  // dropped) before the next goes, so that the relay sees all thousand however busy the machine.
  const auto base = server_->Stats();
  const auto start = Clock::now();
  for (int sent = 50; sent <= 1000; sent += 50) {
    for (int i = 0; i < 50; ++i) joiner.SendBytes(Bytes(100, 7), pair.joiner_side);
    const auto end = Clock::now() + std::chrono::seconds(60);
    for (;;) {
      const auto s = server_->Stats();
      if (s.relayed + s.dropped - base.relayed - base.dropped >= static_cast<std::uint64_t>(sent))
        break;
      ASSERT_LT(Clock::now(), end) << "the relay did not take datagram " << sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The whole budget at once, then what it earns back with time, on the relay's own clock.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto relayed = server_->Stats().relayed - base.relayed;
  EXPECT_GE(relayed, 100u);
  EXPECT_LE(relayed, 100u + static_cast<std::uint64_t>(100 * seconds) + 1)
      << "in " << seconds << " s";
}

TEST_F(CoordinatorTest, AFloodChangesNothingForRegisteredSessions) {
  Start();
  Udp host, joiner;
  const Place h = Register(host, "Pond");
  const Place j = Join(joiner, h.session);
  const Pair pair = Relay(host, h, joiner, j);

  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 2; ++t) {
    flood.emplace_back([&, t] {
      Udp source;
      std::mt19937 random(static_cast<unsigned>(t));
      Datagram bogus = Asking(Kind::kKeepAlive, h);
      const std::uint16_t ports[] = {port_, static_cast<std::uint16_t>(port_ + 1), pair.joiner_side,
                                     pair.host_side};
      for (std::uint32_t i = 0; !stop; ++i, ++sent) {
        const std::uint16_t to = ports[i % 4];
        switch (i % 3) {
          case 0: {  // junk of any size
            Bytes junk(random() % 1500);
            for (auto& b : junk) b = static_cast<std::uint8_t>(random());
            source.SendBytes(junk, to);
            break;
          }
          case 1:  // well-formed, with a guessed secret
            bogus.secret = random();
            source.Send(bogus, to);
            break;
          default: {  // registrations without a cookie
            Datagram r;
            r.kind = Kind::kRegister;
            r.app = App();
            r.name = "Flood";
            source.Send(r, to);
          }
        }
      }
    });
  }
  Datagram alive = Asking(Kind::kKeepAlive, h);
  alive.flags = kHosting;
  alive.players = 2;
  alive.limit = 6;
  // The flood is under way before the session speaks, however slowly its threads start.
  const auto flooding_by = Clock::now() + std::chrono::seconds(60);
  while (sent < 10000 && Clock::now() < flooding_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(sent.load(), 10000);
  // A datagram may drown in a full buffer now and then, and a session sends again, as real
  // ones do: every keep-alive is answered, and every datagram of the pair carried, in the end.
  const auto relayed_before = server_->Stats().relayed;
  for (int round = 0; round < 10; ++round) {
    const bool answered = kvtest::Eventually([&] {
      host.Send(alive, port_);
      for (auto got = host.Receive(port_, 300); got; got = host.Receive(port_, 300)) {
        if (got->d && got->d->kind == Kind::kAlive) return true;
      }
      return false;
    });
    EXPECT_TRUE(answered) << "keep-alive " << round;
    const Bytes ping = {'p', static_cast<std::uint8_t>(round)};
    const bool carried = kvtest::Eventually([&] {
      joiner.SendBytes(ping, pair.joiner_side);
      for (auto got = host.Receive(pair.host_side, 300); got;
           got = host.Receive(pair.host_side, 300)) {
        if (got->bytes == ping) return true;
      }
      return false;
    });
    EXPECT_TRUE(carried) << "datagram " << round;
  }
  stop = true;
  for (auto& t : flood) t.join();
  EXPECT_GE(server_->Stats().relayed - relayed_before, 10u);
  const auto stats = server_->Stats();
  EXPECT_EQ(stats.sessions, 1u);
  EXPECT_EQ(stats.members, 2u);
  EXPECT_EQ(stats.relays, 1u);
  EXPECT_NE(List().find("506f6e64"), std::string::npos);
}

// ---- Attacks from many addresses of 127.0.0.0/8 -------------------------------------------------

constexpr std::uint32_t Ip(int a, int b, int c) {
  return 0x7F000000u | static_cast<std::uint32_t>(a << 16 | b << 8 | c);
}

TEST_F(CoordinatorTest, ARelayCannotBeAimedAtAVictim) {
  Start();
  // Both members are the attacker's; the victim only listens.
  Udp host(Ip(0, 0, 2)), joiner(Ip(0, 0, 3)), victim(Ip(0, 0, 9));
  const Place h = Register(host, "Pond");
  const Place j = Join(joiner, h.session);
  joiner.Send(Asking(Kind::kRelay, j, h.handle), port_);
  auto relayed = joiner.Answer(port_);
  ASSERT_TRUE(relayed && relayed->kind == Kind::kRelayed);
  auto offer = host.Receive(port_);
  ASSERT_TRUE(offer && offer->d && offer->d->kind == Kind::kRelayOffer);
  // The joiner's side bound from the victim's address (as a forged source would send it), the
  // host's side properly, and traffic for the joiner's side.
  Datagram bind;
  bind.kind = Kind::kRelayBind;
  bind.token = relayed->token;
  victim.Send(bind, relayed->relay_port);
  bind.token = offer->d->token;
  host.Send(bind, offer->d->relay_port);
  auto bound = host.Answer(offer->d->relay_port);
  ASSERT_TRUE(bound && bound->kind == Kind::kRelayBound);
  EXPECT_EQ(bound->state, 1) << "the victim's address bound nothing";
  for (int i = 0; i < 50; ++i) host.SendBytes(Bytes(1000, 0xEE), offer->d->relay_port);
  EXPECT_FALSE(victim.Receive(0, 300)) << "the victim received something";
  EXPECT_EQ(server_->Stats().relayed, 0u);
  EXPECT_GE(server_->Stats().dropped, 51u);
}

TEST_F(CoordinatorTest, OneAddressCannotHoldEveryRelay) {
  CoordinatorOptions options;
  Start(options);
  // Three games of six members, all from one address: 45 pairs it could ask relays for.
  std::vector<std::unique_ptr<Udp>> sockets;
  int granted = 0, refused = 0;
  for (std::uint8_t game = 1; game <= 3; ++game) {
    std::vector<Place> members;
    sockets.push_back(std::make_unique<Udp>(Ip(0, 0, 2)));
    members.push_back(Register(*sockets.back(), "Game" + std::to_string(game), game));
    std::vector<Udp*> own = {sockets.back().get()};
    for (int i = 0; i < 5; ++i) {
      sockets.push_back(std::make_unique<Udp>(Ip(0, 0, 2)));
      members.push_back(Join(*sockets.back(), members[0].session));
      own.push_back(sockets.back().get());
    }
    for (std::size_t a = 0; a < members.size(); ++a) {
      for (std::size_t b = a + 1; b < members.size(); ++b) {
        own[a]->Send(Asking(Kind::kRelay, members[a], members[b].handle), port_);
        // Offers of the relays others asked for come to this member too.
        auto answer = own[a]->Answer(port_);
        while (answer && answer->kind == Kind::kRelayOffer) answer = own[a]->Answer(port_);
        ASSERT_TRUE(answer);
        if (answer->kind == Kind::kRelayed) ++granted;
        if (answer->kind == Kind::kRefused) {
          EXPECT_EQ(answer->reason, Refusal::kBusy);
          ++refused;
        }
      }
    }
  }
  EXPECT_EQ(granted, static_cast<int>(options.relays_per_address));
  EXPECT_EQ(refused, 45 - granted);
  // Another address still gets its relay.
  Udp host(Ip(0, 0, 5)), joiner(Ip(0, 0, 6));
  const Place h = Register(host, "Honest", 9);
  const Place j = Join(joiner, h.session);
  joiner.Send(Asking(Kind::kRelay, j, h.handle), port_);
  auto relayed = joiner.Answer(port_);
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->kind, Kind::kRelayed);
}

TEST_F(CoordinatorTest, AListingKeepsItsHostAgainstAnotherMembersHosting) {
  Start();
  Udp host(Ip(0, 0, 2)), eve(Ip(0, 0, 3)), later(Ip(0, 0, 4));
  const Place h = Register(host, "Pond");
  const Place e = Join(eve, h.session);
  Datagram alive = Asking(Kind::kKeepAlive, h);
  alive.flags = kHosting;
  alive.players = 2;
  alive.limit = 6;
  host.Send(alive, port_);
  ASSERT_TRUE(host.Answer(port_));
  Datagram hosting = Asking(Kind::kKeepAlive, e);
  hosting.flags = kHosting;
  hosting.players = 1;
  hosting.limit = 2;
  for (int i = 0; i < 20; ++i) {
    eve.Send(hosting, port_);
    auto answer = eve.Answer(port_);
    ASSERT_TRUE(answer && answer->kind == Kind::kAlive);
  }
  EXPECT_NE(List().find(" 2 6 0 506f6e64\n"), std::string::npos) << List();
  Datagram joined;
  Join(later, h.session, &joined);
  EXPECT_EQ(joined.host, h.handle);
  EXPECT_EQ(joined.peer, host.At()) << "joiners are sent to the host";
}

TEST_F(CoordinatorTest, AGameListedAlreadyCannotBeRegisteredFromAnotherAddress) {
  Start();
  Udp host(Ip(0, 0, 2)), eve(Ip(0, 0, 3)), later(Ip(0, 0, 4));
  const Place h = Register(host, "Pond", 7);
  // Eve copies the game from the list (app, instance and name) and registers it herself.
  Datagram copy;
  copy.kind = Kind::kRegister;
  copy.app = App();
  copy.instance.fill(7);
  copy.name = "Pond";
  copy.players = 1;
  copy.limit = 6;
  auto answer = WithCookie(eve, copy);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, Kind::kRefused);
  const std::string list = List();
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1) << list;
  Datagram joined;
  Join(later, h.session, &joined);
  EXPECT_EQ(joined.peer, host.At());
}

TEST_F(CoordinatorTest, AForgedKeepAliveLeavesTheMemberWhereItIs) {
  Start();
  Udp host(Ip(0, 0, 2)), bob(Ip(0, 0, 3)), victim(Ip(0, 0, 9));
  const Place h = Register(host, "Pond");
  const Place b = Join(bob, h.session);
  // Bob's own credentials, from the victim's address as a forged source would send them.
  for (int i = 0; i < 5; ++i) victim.Send(Asking(Kind::kKeepAlive, b), port_);
  for (int i = 0; i < 5; ++i) {
    auto refused = victim.Answer(port_);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, Kind::kRefused);
  }
  // The host asks to be introduced: bob is told, at his own address, and the victim hears
  // nothing.
  host.Send(Asking(Kind::kIntroduce, h, b.handle), port_);
  auto introduced = host.Answer(port_);
  ASSERT_TRUE(introduced && introduced->kind == Kind::kIntroduced);
  EXPECT_EQ(introduced->peer, bob.At());
  auto intro = bob.Receive(port_);
  ASSERT_TRUE(intro && intro->d);
  EXPECT_EQ(intro->d->kind, Kind::kIntro);
  EXPECT_FALSE(victim.Receive(0, 300));
  EXPECT_EQ(server_->Stats().members, 2u);
}

TEST_F(CoordinatorTest, ARegistrationFloodCannotFillTheTable) {
  CoordinatorOptions options;
  options.max_sessions = 1000;
  Start(options);
  // Fifty addresses, each in a network of its own, each asking for ten games.
  std::vector<std::unique_ptr<Udp>> flood;
  int listed = 0;
  for (int a = 1; a <= 50; ++a) {
    flood.push_back(std::make_unique<Udp>(Ip(1, a, 1)));
    Udp& from = *flood.back();
    Datagram r;
    r.kind = Kind::kRegister;
    r.app = App();
    r.name = "Fake";
    for (int g = 0; g < 10; ++g) {
      r.instance.fill(static_cast<std::uint8_t>(g));
      r.instance[15] = static_cast<std::uint8_t>(a);
      from.Send(r, port_);
      auto answer = from.Answer(port_);
      if (answer && answer->kind == Kind::kChallenge) {
        r.cookie = answer->cookie;
        from.Send(r, port_);
        answer = from.Answer(port_);
      }
      ASSERT_TRUE(answer);
      if (answer->kind == Kind::kRegistered) ++listed;
    }
  }
  EXPECT_EQ(listed, 50 * 3);
  EXPECT_EQ(server_->Stats().sessions, 150u);
  Udp honest(Ip(0, 0, 2));
  Datagram r;
  r.kind = Kind::kRegister;
  r.app = App();
  r.name = "Pond";
  auto answer = WithCookie(honest, r);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, Kind::kRegistered);
  EXPECT_NE(List().find("506f6e64"), std::string::npos);
}

TEST_F(CoordinatorTest, NineFakeGamesDoNotPushARealOneOutOfTheNineRows) {
  Start();
  Udp honest(Ip(0, 0, 2));
  Register(honest, "Pond");
  // Three addresses list three games each, all newer than the real one.
  std::vector<std::unique_ptr<Udp>> fakes;
  for (int a = 1; a <= 3; ++a) {
    for (int g = 0; g < 3; ++g) {
      fakes.push_back(std::make_unique<Udp>(Ip(2, 0, a)));
      Register(*fakes.back(), "Fake", static_cast<std::uint8_t>(10 * a + g));
    }
  }
  // The game shows the first nine rows it is sent.
  const auto games = ParseGameList(List(), 9);
  ASSERT_EQ(games.size(), 9u);
  EXPECT_TRUE(std::any_of(games.begin(), games.end(), [](const ListedGame& g) {
    return g.name == "Pond";
  })) << List();
}

}  // namespace
