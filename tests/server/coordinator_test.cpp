// The coordinator of Internet games on loopback, spoken to with raw datagrams as peers and
// strangers would: registration behind a cookie, the list, introductions, the relay between the
// two it introduced only, its budget, a flood, and registrations that expire.
#include "server/coordinator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <thread>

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

// One UDP socket on loopback.
class Udp {
 public:
  Udp() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Udp() { close(fd_); }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  Endpoint At() const { return {kLoopback, port_}; }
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
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::size_t last_request_ = 0;
};

// Waits until `done` holds, or a minute has passed.
void Eventually(const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (!done() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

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
  Eventually([&] { return List().empty(); });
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
  // (The coordinator's own checks may come meanwhile, from its other ports.)
  EXPECT_FALSE(host.Receive(pair.host_side, 200));
  EXPECT_FALSE(joiner.Receive(pair.joiner_side, 50));
  EXPECT_FALSE(stranger.Receive(0, 50));
  Eventually([&] { return server_->Stats().dropped >= dropped + 4; });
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
  Eventually([&] { return server_->Stats().relays == 0; });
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
  EXPECT_LE(relayed, 100u + static_cast<std::uint64_t>(100 * seconds) + 1) << "in " << seconds
                                                                             << " s";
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
  auto until = [](const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (Clock::now() > end) return false;
    }
    return true;
  };
  const auto relayed_before = server_->Stats().relayed;
  for (int round = 0; round < 10; ++round) {
    EXPECT_TRUE(until([&] {
      host.Send(alive, port_);
      for (auto got = host.Receive(port_, 300); got; got = host.Receive(port_, 300)) {
        if (got->d && got->d->kind == Kind::kAlive) return true;
      }
      return false;
    })) << "keep-alive " << round;
    const Bytes ping = {'p', static_cast<std::uint8_t>(round)};
    EXPECT_TRUE(until([&] {
      joiner.SendBytes(ping, pair.joiner_side);
      for (auto got = host.Receive(pair.host_side, 300); got;
           got = host.Receive(pair.host_side, 300)) {
        if (got->bytes == ping) return true;
      }
      return false;
    })) << "datagram " << round;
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

}  // namespace
