// The coordinator's rules alone: tables of events at given times against the datagrams the
// registry sends in answer. No sockets, no threads, no waiting.
#include "server/coordinator_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace coordinator;
using namespace coordinator_wire;
using namespace std::chrono_literals;

Guid App() {
  Guid g{};
  g.fill(0x5A);
  return g;
}

std::string Hex(const Guid& g) { return coordinator_wire::Hex(g); }

// A game's instance, the same for the same name: a second registration of a game is one of
// the same name.
Guid Instance(const std::string& game) {
  Guid g{};
  for (std::size_t i = 0; i < game.size() && i < g.size(); ++i)
    g[i] = static_cast<std::uint8_t>(game[i]);
  return g;
}

// Relay ports handed out in order, two at a time.
class FakePorts : public RelayPorts {
 public:
  std::optional<std::array<std::uint16_t, 2>> Open(std::uint64_t id) override {
    const std::array<std::uint16_t, 2> ports{next, static_cast<std::uint16_t>(next + 1)};
    next = static_cast<std::uint16_t>(next + 2);
    open[id] = ports;
    return ports;
  }
  void Close(std::uint64_t id) override { open.erase(id); }
  // The relay and side a port belongs to.
  std::optional<std::pair<std::uint64_t, int>> Side(std::uint16_t port) const {
    for (const auto& [id, ports] : open)
      for (int side = 0; side < 2; ++side)
        if (ports[static_cast<std::size_t>(side)] == port) return std::pair{id, side};
    return std::nullopt;
  }
  std::uint16_t next = 40000;
  std::map<std::uint64_t, std::array<std::uint16_t, 2>> open;
};

// What an actor does in a step.
enum class Do {
  kRegister,   // lists the game named by `other`, with the last cookie it was given
  kClaim,      // the same with the place it holds (a host come back from a new address)
  kJoin,       // joins the session of the host `other`
  kAlive,      // a keep-alive, not hosting
  kHosting,    // a keep-alive that says it hosts
  kIntroduce,  // asks to be introduced to `other`
  kRelay,      // asks for a relay to `other`
  kBind,       // binds its side of the relay with `other`
  kData,       // sends a datagram on its side of the relay with `other`
  kLeave,
  kTick,  // only the time passes
};

// One datagram the registry sends: from which port, to whom, of what kind (nullopt: the data
// the relay passes on), and for answers naming a peer, whose address that is.
struct Out {
  Port::Kind port;
  std::string to;
  std::optional<Kind> kind;
  std::optional<Refusal> reason = std::nullopt;
  std::string peer = {};
};

struct Step {
  int ms;
  std::string who;
  Do what;
  std::string other = {};
  std::vector<Out> expect = {};
  // Sent from this actor's address instead of its own (a forged source).
  std::string from = {};
};

const Port::Kind kMainPort = Port::Kind::kMain;
const Port::Kind kCheckPort = Port::Kind::kCheck;
const Port::Kind kRelayPort = Port::Kind::kRelay;

// A registry, the actors of a script with what each has learnt, and the time.
class Script {
 public:
  explicit Script(RegistryOptions options = {})
      : registry_(options, ports_, [n = std::uint64_t{0}]() mutable {
          // SplitMix64: fixed, well-spread numbers.
          std::uint64_t z = (n += 0x9E3779B97F4A7C15ULL);
          z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
          z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
          return z ^ (z >> 31);
        }) {}

  void Actor(const std::string& name, std::uint32_t ip, std::uint16_t port) {
    actors_[name].at = {ip, port};
  }

  void Run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(::testing::Message() << "at " << step.ms << " ms, " << step.who << " "
                                        << static_cast<int>(step.what) << " " << step.other);
      Actions out;
      Act(step, out);
      Check(step, out);
      Learn(out);
    }
  }

  // Steps that list `game` for `host` (the challenge, then the registration).
  static std::vector<Step> Listing(int ms, const std::string& host, const std::string& game) {
    return {{ms, host, Do::kRegister, game, {{kMainPort, host, Kind::kChallenge}}},
            {ms, host, Do::kRegister, game, {{kMainPort, host, Kind::kRegistered}}}};
  }
  // Steps that join `who` to the session `host` lists.
  static std::vector<Step> Joining(int ms, const std::string& who, const std::string& host) {
    return {{ms, who, Do::kJoin, host, {{kMainPort, who, Kind::kChallenge}}},
            {ms, who, Do::kJoin, host, {{kMainPort, who, Kind::kJoined, {}, host}}}};
  }

  std::string List() const { return registry_.GameList(Hex(App()), ""); }
  RegistryStats Stats() const { return registry_.Stats(); }

 private:
  struct Known {
    Endpoint at;
    Guid cookie{};
    std::uint64_t session = 0;
    std::uint32_t handle = 0;
    std::uint64_t secret = 0;
    std::map<std::string, std::pair<std::uint16_t, std::uint64_t>> relays;  // port, token
  };

  Clock::time_point Time(int ms) const { return Clock::time_point{} + 1h + ms * 1ms; }

  void Credentials(Datagram& d, const Known& k) const {
    d.session = k.session;
    d.handle = k.handle;
    d.secret = k.secret;
  }

  void Act(const Step& step, Actions& out) {
    const auto now = Time(step.ms);
    if (step.what == Do::kTick) return registry_.Tick(now, out);
    Known& me = actors_[step.who];
    const Endpoint from = step.from.empty() ? me.at : actors_[step.from].at;
    Datagram d;
    switch (step.what) {
      case Do::kRegister:
      case Do::kClaim:
        d.kind = Kind::kRegister;
        d.app = App();
        d.instance = Instance(step.other);
        d.cookie = me.cookie;
        d.name = step.other;
        d.players = 1;
        d.limit = 6;
        if (step.what == Do::kClaim) {
          d.prev_session = me.session;
          d.prev_handle = me.handle;
          d.prev_secret = me.secret;
        }
        break;
      case Do::kJoin:
        d.kind = Kind::kJoin;
        d.app = App();
        d.session = actors_[step.other].session;
        d.cookie = me.cookie;
        break;
      case Do::kAlive:
      case Do::kHosting:
        d.kind = Kind::kKeepAlive;
        Credentials(d, me);
        d.flags = step.what == Do::kHosting ? kHosting : 0;
        d.players = 2;
        d.limit = 6;
        break;
      case Do::kIntroduce:
      case Do::kRelay:
        d.kind = step.what == Do::kRelay ? Kind::kRelay : Kind::kIntroduce;
        Credentials(d, me);
        d.target = actors_[step.other].handle;
        break;
      case Do::kLeave:
        d.kind = Kind::kLeave;
        Credentials(d, me);
        break;
      case Do::kBind:
      case Do::kData: {
        const auto [port, token] = me.relays[step.other];
        const auto side = ports_.Side(port);
        ASSERT_TRUE(side) << "no relay port " << port;
        Bytes bytes{'h', 'i'};
        if (step.what == Do::kBind) {
          d.kind = Kind::kRelayBind;
          d.token = token;
          bytes = Encode(d);
        }
        return registry_.OnRelay(side->first, side->second, bytes, from, now, out);
      }
      case Do::kTick:
        break;
    }
    registry_.OnMain(Encode(d), from, now, out);
  }

  std::string NameOf(const Endpoint& e) const {
    for (const auto& [name, k] : actors_)
      if (k.at == e) return name;
    return "?";
  }

  void Check(const Step& step, const Actions& out) {
    std::vector<Out> got;
    for (const Send& s : out.sends) {
      const auto d = Decode(s.bytes);
      Out o{s.from.kind, NameOf(s.to), d ? std::optional(d->kind) : std::nullopt};
      if (d && d->kind == Kind::kRefused) o.reason = d->reason;
      if (d &&
          (d->kind == Kind::kJoined || d->kind == Kind::kIntroduced || d->kind == Kind::kIntro))
        o.peer = NameOf(d->peer);
      got.push_back(o);
    }
    if (out.forward) got.push_back({out.forward_from.kind, NameOf(out.forward_to), std::nullopt});
    // In the order expected where it matters not (several members' checks, say).
    std::vector<Out> expect = step.expect;
    const auto key = [](const Out& o) { return std::tuple(o.port, o.to, o.kind); };
    const auto by_key = [&](const Out& a, const Out& b) { return key(a) < key(b); };
    std::stable_sort(got.begin(), got.end(), by_key);
    std::stable_sort(expect.begin(), expect.end(), by_key);
    ASSERT_EQ(got.size(), expect.size()) << Describe(got);
    for (std::size_t i = 0; i < got.size(); ++i) {
      const Out &g = got[i], &e = expect[i];
      EXPECT_EQ(g.port, e.port) << i << ": " << Describe(got);
      EXPECT_EQ(g.to, e.to) << i << ": " << Describe(got);
      EXPECT_EQ(g.kind, e.kind) << i << ": " << Describe(got);
      if (e.reason) EXPECT_EQ(g.reason, e.reason) << i << ": " << Describe(got);
      if (!e.peer.empty()) EXPECT_EQ(g.peer, e.peer) << i << ": " << Describe(got);
    }
  }

  static std::string Describe(const std::vector<Out>& outs) {
    std::string text = "sent:";
    for (const Out& o : outs)
      text += " [" + std::to_string(static_cast<int>(o.port)) + " to " + o.to + " kind " +
              (o.kind ? std::to_string(static_cast<int>(*o.kind)) : "data") +
              (o.reason ? " why " + std::to_string(static_cast<int>(*o.reason)) : "") +
              (o.peer.empty() ? "" : " peer " + o.peer) + "]";
    return text;
  }

  // What the actors learn from what was sent to them.
  void Learn(const Actions& out) {
    for (const Send& s : out.sends) {
      const auto d = Decode(s.bytes);
      if (!d) continue;
      Known& k = actors_[NameOf(s.to)];
      switch (d->kind) {
        case Kind::kChallenge:
          k.cookie = d->cookie;
          break;
        case Kind::kRegistered:
          k.session = d->session;
          k.handle = d->handle;
          k.secret = d->secret;
          break;
        case Kind::kJoined:
          k.handle = d->handle;
          k.secret = d->secret;
          for (const auto& [name, host] : actors_)
            if (host.handle == d->host && host.session != 0) k.session = host.session;
          break;
        case Kind::kRelayed:
          k.relays[HolderOf(d->target)] = {d->relay_port, d->token};
          break;
        case Kind::kRelayOffer:
          k.relays[HolderOf(d->handle)] = {d->relay_port, d->token};
          break;
        default:
          break;
      }
    }
  }

  std::string HolderOf(std::uint32_t handle) const {
    for (const auto& [name, k] : actors_)
      if (k.handle == handle) return name;
    return "?";
  }

  FakePorts ports_;
  Registry registry_;
  std::map<std::string, Known> actors_;
};

std::vector<Step> Then(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr std::uint32_t kHomeA = 0x0A000001;   // 10.0.0.1
constexpr std::uint32_t kHomeB = 0x0A000002;   // 10.0.0.2
constexpr std::uint32_t kHomeC = 0x0A000003;   // 10.0.0.3
constexpr std::uint32_t kVictim = 0x0A000063;  // 10.0.0.99

TEST(CoordinatorRegistry, AListingWantsACookieAndBelongsToItsHost) {
  Script s;
  s.Actor("ann", kHomeA, 5000);
  s.Actor("ann.port", kHomeA, 5001);  // ann's address with another port
  s.Actor("eve", kHomeC, 6000);
  s.Actor("joiner", kHomeB, 5000);
  s.Run(Then(
      Then(Script::Listing(0, "ann", "Pond"), Script::Joining(5, "joiner", "ann")),
      {
          // Its answer lost, the host asks again and gets the same place.
          {10, "ann", Do::kRegister, "Pond", {{kMainPort, "ann", Kind::kRegistered}}},
          // Another address cannot list the same game, not even ann's own IP without
          // her place's secret.
          {20, "eve", Do::kRegister, "Pond", {{kMainPort, "eve", Kind::kChallenge}}},
          {20, "eve", Do::kRegister, "Pond", {{kMainPort, "eve", Kind::kRefused, Refusal::kFull}}},
          {30, "ann.port", Do::kRegister, "Pond", {{kMainPort, "ann.port", Kind::kChallenge}}},
          {30,
           "ann.port",
           Do::kRegister,
           "Pond",
           {{kMainPort, "ann.port", Kind::kRefused, Refusal::kFull}}},
      }));
  // With her place's secret, from a new address its cookie proves, she lists it again there.
  s.Actor("ann", 0x0A000101, 5000);
  s.Run({
      {40, "ann", Do::kClaim, "Pond", {{kMainPort, "ann", Kind::kChallenge}}},
      {40, "ann", Do::kClaim, "Pond", {{kMainPort, "ann", Kind::kRegistered}}},
      {50,
       "joiner",
       Do::kIntroduce,
       "ann",
       {{kMainPort, "ann", Kind::kIntro, {}, "joiner"},
        {kMainPort, "joiner", Kind::kIntroduced, {}, "ann"}}},
  });
  EXPECT_EQ(s.Stats().sessions, 1u);
  EXPECT_EQ(s.Stats().members, 2u);
}

TEST(CoordinatorRegistry, OnlyASilentHostsListingPassesToTheMemberThatHostsNow) {
  Script s;
  s.Actor("ann", kHomeA, 5000);
  s.Actor("bob", kHomeB, 5000);
  s.Actor("cat", kHomeC, 5000);
  s.Run(Then(Then(Script::Listing(0, "ann", "Pond"), Script::Joining(10, "bob", "ann")),
             {
                 // Bob says he hosts while Ann is heard: the listing stays Ann's.
                 {1000, "bob", Do::kHosting, "", {{kMainPort, "bob", Kind::kAlive}}},
                 {2000, "ann", Do::kHosting, "", {{kMainPort, "ann", Kind::kAlive}}},
                 {5900, "bob", Do::kHosting, "", {{kMainPort, "bob", Kind::kAlive}}},
                 {5950, "cat", Do::kJoin, "ann", {{kMainPort, "cat", Kind::kChallenge}}},
                 {5950, "cat", Do::kJoin, "ann", {{kMainPort, "cat", Kind::kJoined, {}, "ann"}}},
                 // Two keep-alive periods of silence later, the member that hosts now has it.
                 {6000, "bob", Do::kHosting, "", {{kMainPort, "bob", Kind::kAlive}}},
                 {6100, "ann", Do::kHosting, "", {{kMainPort, "ann", Kind::kAlive}}},
                 {6200, "cat", Do::kJoin, "bob", {{kMainPort, "cat", Kind::kJoined, {}, "bob"}}},
             }));
  // A host that stops hosting leaves the listing without a host until someone hosts.
  s.Run({
      {7000, "bob", Do::kAlive, "", {{kMainPort, "bob", Kind::kAlive}}},
      {7100, "cat", Do::kJoin, "bob", {{kMainPort, "cat", Kind::kRefused, Refusal::kNoHost}}},
      {7200, "ann", Do::kHosting, "", {{kMainPort, "ann", Kind::kAlive}}},
      {7300, "cat", Do::kJoin, "bob", {{kMainPort, "cat", Kind::kJoined, {}, "ann"}}},
  });
  EXPECT_NE(s.List().find(" 2 6 0 506f6e64\n"), std::string::npos) << s.List();
}

TEST(CoordinatorRegistry, ARequestFromAnotherAddressMovesNobody) {
  Script s;
  s.Actor("ann", kHomeA, 5000);
  s.Actor("bob", kHomeB, 5000);
  s.Actor("bob.port", kHomeB, 7001);  // bob after his router gave him a new port
  s.Actor("victim", kVictim, 5000);
  s.Run(Then(Then(Script::Listing(0, "ann", "Pond"), Script::Joining(10, "bob", "ann")),
             {
                 // Bob's own credentials, sent as if from the victim: refused, nothing moves.
                 {100,
                  "bob",
                  Do::kAlive,
                  "",
                  {{kMainPort, "victim", Kind::kRefused, Refusal::kUnknown}},
                  "victim"},
                 {110,
                  "bob",
                  Do::kIntroduce,
                  "ann",
                  {{kMainPort, "victim", Kind::kRefused, Refusal::kUnknown}},
                  "victim"},
                 {200,
                  "ann",
                  Do::kIntroduce,
                  "bob",
                  {{kMainPort, "bob", Kind::kIntro, {}, "ann"},
                   {kMainPort, "ann", Kind::kIntroduced, {}, "bob"}}},
                 // The same IP with a new port is bob's router at work: he is found there.
                 {300, "bob", Do::kAlive, "", {{kMainPort, "bob.port", Kind::kAlive}}, "bob.port"},
                 {400,
                  "ann",
                  Do::kIntroduce,
                  "bob",
                  {{kMainPort, "bob.port", Kind::kIntro, {}, "ann"},
                   {kMainPort, "ann", Kind::kIntroduced, {}, "bob.port"}}},
             }));
}

TEST(CoordinatorRegistry, ARelaySideBindsOnlyFromItsMembersAddress) {
  Script s;
  s.Actor("ann", kHomeA, 5000);
  s.Actor("bob", kHomeB, 5000);
  s.Actor("bob.port", kHomeB, 7001);
  s.Actor("victim", kVictim, 5000);
  s.Run(Then(
      Then(Script::Listing(0, "ann", "Pond"), Script::Joining(10, "bob", "ann")),
      {
          {100,
           "bob",
           Do::kRelay,
           "ann",
           {{kMainPort, "bob", Kind::kRelayed}, {kMainPort, "ann", Kind::kRelayOffer}}},
          // Bob's token from the victim's address binds nothing, and nothing goes there.
          {110, "bob", Do::kBind, "ann", {}, "victim"},
          {120, "ann", Do::kBind, "bob", {{kRelayPort, "ann", Kind::kRelayBound}}},
          {130, "ann", Do::kData, "bob", {}},
          // From bob's IP, any port: a router that maps each destination to a port of its own.
          {140,
           "bob",
           Do::kBind,
           "ann",
           {{kRelayPort, "bob.port", Kind::kRelayBound}, {kRelayPort, "ann", Kind::kRelayBound}},
           "bob.port"},
          {150, "ann", Do::kData, "bob", {{kRelayPort, "bob.port", std::nullopt}}},
          {160, "bob", Do::kData, "ann", {{kRelayPort, "ann", std::nullopt}}, "bob.port"},
          // Data from anywhere else (the victim, or bob's old port) goes nowhere.
          {170, "bob", Do::kData, "ann", {}, "victim"},
          {180, "bob", Do::kData, "ann", {}},
          // Binding again from bob's IP is his to do; from another it is refused.
          {190,
           "bob",
           Do::kBind,
           "ann",
           {{kRelayPort, "bob", Kind::kRelayBound}, {kRelayPort, "ann", Kind::kRelayBound}}},
          {200, "bob", Do::kBind, "ann", {}, "victim"},
          {210, "ann", Do::kData, "bob", {{kRelayPort, "bob", std::nullopt}}},
      }));
  EXPECT_EQ(s.Stats().relayed, 3u);
  EXPECT_EQ(s.Stats().dropped, 5u);
}

TEST(CoordinatorRegistry, OneAddressHoldsAFewListingsMembersAndRelays) {
  RegistryOptions options;
  options.members_per_address = 4;
  options.relays_per_address = 1;
  Script s(options);
  s.Actor("ann", kHomeA, 5000);
  for (int i = 1; i <= 5; ++i) s.Actor("ann" + std::to_string(i), kHomeA, 5000 + i);
  s.Actor("bob", kHomeB, 5000);
  s.Actor("bob2", kHomeB, 5001);
  std::vector<Step> steps = Script::Listing(0, "ann", "G0");
  steps = Then(steps, Script::Listing(0, "ann1", "G1"));
  steps = Then(steps, Script::Listing(0, "ann2", "G2"));
  steps = Then(
      steps,
      {
          // A fourth game from the same address is refused; another address lists.
          {0, "ann3", Do::kRegister, "G3", {{kMainPort, "ann3", Kind::kChallenge}}},
          {0, "ann3", Do::kRegister, "G3", {{kMainPort, "ann3", Kind::kRefused, Refusal::kBusy}}},
      });
  steps = Then(steps, Script::Listing(0, "bob", "B0"));
  // Three hosts and one joiner fill the address's members; a fifth is refused.
  steps = Then(steps, Script::Joining(10, "ann4", "bob"));
  steps =
      Then(steps,
           {{10, "ann5", Do::kJoin, "bob", {{kMainPort, "ann5", Kind::kChallenge}}},
            {10, "ann5", Do::kJoin, "bob", {{kMainPort, "ann5", Kind::kRefused, Refusal::kBusy}}}});
  // One relay for the address; its second is refused, another address still gets one.
  steps = Then(steps, Script::Joining(20, "bob2", "ann"));
  steps = Then(
      steps,
      {
          {30,
           "ann4",
           Do::kRelay,
           "bob",
           {{kMainPort, "ann4", Kind::kRelayed}, {kMainPort, "bob", Kind::kRelayOffer}}},
          {40, "ann", Do::kRelay, "bob2", {{kMainPort, "ann", Kind::kRefused, Refusal::kBusy}}},
          {50,
           "bob2",
           Do::kRelay,
           "ann",
           {{kMainPort, "bob2", Kind::kRelayed}, {kMainPort, "ann", Kind::kRelayOffer}}},
      });
  s.Run(steps);
  EXPECT_EQ(s.Stats().sessions, 4u);
  EXPECT_EQ(s.Stats().relays, 2u);
}

TEST(CoordinatorRegistry, TheLimiterComesBeforeAnyLookUp) {
  RegistryOptions options;
  options.joins_per_minute = 2;
  Script s(options);
  s.Actor("ann", kHomeA, 5000);
  s.Run(Then(
      Script::Listing(0, "ann", "Pond"),
      {
          {10, "ann", Do::kRegister, "Pond", {{kMainPort, "ann", Kind::kRegistered}}},
          // Even the answer already given is not looked up again past the allowance.
          {20, "ann", Do::kRegister, "Pond", {{kMainPort, "ann", Kind::kRefused, Refusal::kBusy}}},
          {30020, "ann", Do::kRegister, "Pond", {{kMainPort, "ann", Kind::kChallenge}}},
          {30020, "ann", Do::kRegister, "Pond", {{kMainPort, "ann", Kind::kRegistered}}},
      }));
}

TEST(CoordinatorRegistry, TheRelayKeepsToItsBudgetsAndSilenceEndsEverything) {
  RegistryOptions options;
  options.relay_total_bytes_per_second = 5;  // two 2-byte datagrams at once, one more each 0.4 s
  options.expire = 2s;
  options.relay_idle = 1s;
  Script s(options);
  s.Actor("ann", kHomeA, 5000);
  s.Actor("bob", kHomeB, 5000);
  s.Run(Then(Then(Script::Listing(0, "ann", "Pond"), Script::Joining(0, "bob", "ann")),
             {
                 {0,
                  "bob",
                  Do::kRelay,
                  "ann",
                  {{kMainPort, "bob", Kind::kRelayed}, {kMainPort, "ann", Kind::kRelayOffer}}},
                 {0, "bob", Do::kBind, "ann", {{kRelayPort, "bob", Kind::kRelayBound}}},
                 {0,
                  "ann",
                  Do::kBind,
                  "bob",
                  {{kRelayPort, "ann", Kind::kRelayBound}, {kRelayPort, "bob", Kind::kRelayBound}}},
                 {0, "ann", Do::kData, "bob", {{kRelayPort, "bob", std::nullopt}}},
                 {0, "ann", Do::kData, "bob", {{kRelayPort, "bob", std::nullopt}}},
                 {0, "ann", Do::kData, "bob", {}},
                 {500, "ann", Do::kData, "bob", {{kRelayPort, "bob", std::nullopt}}},
                 {500, "ann", Do::kData, "bob", {}},
                 // The idle relay closes; the members, not yet known reachable, are checked.
                 {1600,
                  "",
                  Do::kTick,
                  "",
                  {{kCheckPort, "ann", Kind::kCheck}, {kCheckPort, "bob", Kind::kCheck}}},
             }));
  EXPECT_EQ(s.Stats().relays, 0u);
  EXPECT_EQ(s.Stats().sessions, 1u);
  // Silent members go, and their session with the last of them.
  s.Run({{1900, "ann", Do::kHosting, "", {{kMainPort, "ann", Kind::kAlive}}},
         {2600, "", Do::kTick, "", {{kCheckPort, "ann", Kind::kCheck}}}});
  EXPECT_EQ(s.Stats().members, 1u) << "bob, silent for 2.6 s, is gone";
  s.Run({{4000, "", Do::kTick}});
  EXPECT_EQ(s.Stats().sessions, 0u);
  EXPECT_EQ(s.List(), "");
}

TEST(CoordinatorRegistry, TheListShowsEveryAddresssFirstGameBeforeAnySecond) {
  Script s;
  // One game each from two addresses, then three from a third: newest first alone, the third
  // address would take the first three rows.
  const struct {
    const char* host;
    std::uint32_t ip;
    const char* game;
  } games[] = {{"b1", kHomeB, "B1"},
               {"c1", kHomeC, "C1"},
               {"a1", kHomeA, "A1"},
               {"a2", kHomeA, "A2"},
               {"a3", kHomeA, "A3"}};
  std::uint16_t port = 5000;
  int ms = 0;
  for (const auto& g : games) {
    s.Actor(g.host, g.ip, port++);
    s.Run(Script::Listing(ms += 10, g.host, g.game));
  }
  // The name is the last field of each line, as hex: "A1" is 4131.
  std::string order;
  const std::string list = s.List();
  for (std::size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1)
    order += list.substr(list.rfind(' ', end) + 1, end - list.rfind(' ', end) - 1) + " ";
  EXPECT_EQ(order, "4133 4331 4231 4132 4131 ") << list;
}

}  // namespace
