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
#include "tests/support/udp_socket.h"

namespace {

using coordinator::Coordinator;
using coordinator::CoordinatorOptions;
using namespace coordinator_wire;
using Clock = std::chrono::steady_clock;
using kvtest::kLoopback;
using kvtest::Udp;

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
  Place Register(Udp& host, const std::string& name, std::uint8_t instance_byte = 1,
                 std::vector<Endpoint> locals = {}) {
    Datagram r;
    r.kind = Kind::kRegister;
    r.app = App();
    r.instance.fill(instance_byte);
    r.name = name;
    r.players = 1;
    r.limit = 6;
    r.locals = std::move(locals);
    auto got = WithCookie(host, r);
    EXPECT_TRUE(got && got->kind == Kind::kRegistered);
    if (!got) return {};
    EXPECT_EQ(got->you, host.At());
    return {got->session, got->handle, got->secret};
  }
  Place Join(Udp& joiner, std::uint64_t session, Datagram* answer = nullptr,
             std::vector<Endpoint> locals = {}) {
    Datagram j;
    j.kind = Kind::kJoin;
    j.app = App();
    j.session = session;
    j.locals = std::move(locals);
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

TEST_F(CoordinatorTest, PunchingAimsOnlyAtPlayersAndWhatAMemberIsToldIsSealedForIt) {
  Start();
  // The host and one joiner share a home (one public address); another joiner is elsewhere.
  // Every one of them names the victim among its "local" addresses, with a public address and a
  // private one of its own.
  Udp host(Ip(0, 0, 2)), home(Ip(0, 0, 2)), elsewhere(Ip(0, 0, 3)), victim(Ip(0, 0, 9));
  const Endpoint host_lan{0xC0A80002, 47702}, home_lan{0xC0A80003, 47702};
  const Endpoint public_stranger{0x08080808, 47702};
  const Place h = Register(host, "Pond", 1, {victim.At(), public_stranger, host_lan});
  Datagram joined;
  const Place e = Join(elsewhere, h.session, &joined, {victim.At(), {0x0A000005, 47702}});
  EXPECT_EQ(joined.locals, std::vector<Endpoint>{}) << "the host's home is not the joiner's";
  const Place m = Join(home, h.session, &joined, {victim.At(), home_lan});
  EXPECT_EQ(joined.locals, std::vector<Endpoint>{host_lan}) << "private addresses, same home";

  struct Case {
    Udp& asker;
    const Place& place;
    std::vector<Endpoint> host_told;  // the local addresses in the host's notice
  };
  for (const Case& c : {Case{elsewhere, e, {}}, Case{home, m, {home_lan}}}) {
    c.asker.Send(Asking(Kind::kIntroduce, c.place, h.handle), port_);
    auto introduced = c.asker.Receive(port_);
    ASSERT_TRUE(introduced && introduced->d && introduced->d->kind == Kind::kIntroduced);
    EXPECT_LE(introduced->bytes.size(), RequestSize(Kind::kIntroduce));
    EXPECT_EQ(introduced->d->locals, c.place.handle == m.handle ? std::vector<Endpoint>{host_lan}
                                                                : std::vector<Endpoint>{});
    EXPECT_TRUE(SealedWith(introduced->bytes, KeyOf(c.place.secret)));
    auto intro = host.Receive(port_);
    ASSERT_TRUE(intro && intro->d && intro->d->kind == Kind::kIntro);
    EXPECT_LE(intro->bytes.size(), RequestSize(Kind::kIntroduce)) << "no more than was sent";
    EXPECT_EQ(intro->d->peer, c.asker.At()) << "the address the asker proved, not one it names";
    EXPECT_EQ(intro->d->locals, c.host_told);
    // Sealed for the host alone: the asker could not have forged it.
    EXPECT_TRUE(SealedWith(intro->bytes, KeyOf(h.secret)));
    EXPECT_FALSE(SealedWith(intro->bytes, KeyOf(c.place.secret)));
  }
  // A refusal is sealed with the secret the request carried.
  Datagram stale = Asking(Kind::kKeepAlive, e);
  stale.session ^= 1;
  elsewhere.Send(stale, port_);
  auto refused = elsewhere.Receive(port_);
  ASSERT_TRUE(refused && refused->d && refused->d->kind == Kind::kRefused);
  EXPECT_TRUE(SealedWith(refused->bytes, KeyOf(e.secret)));
  EXPECT_FALSE(victim.Receive(0, 300)) << "the victim received something";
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
