// The session protocol core on its own, on a manual clock: several cores wired together in
// memory (core_lab.h), or one driven event by event (core_script.h). Joining and membership, the
// election after a host dies, a cut link, a join racing a leave, each way of linking and its
// fall-back, a host closed to newcomers, and what a core does with links it should not trust.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <variant>

#include "platform/net/core/attempts.h"
#include "tests/net/core_lab.h"
#include "tests/net/core_script.h"

namespace {

using corelab::Lab;
using corelab::Node;
using corelab::Router;
using corescript::Script;
using session::core::LinkId;
using V = std::vector<std::string>;
namespace core = session::core;

// Everyone still in lists the same players and names the same host; `in` are those expected in.
::testing::AssertionResult OneSession(const Lab& lab, const std::vector<const Node*>& in,
                                      const std::string& host) {
  // Players are compared as sorted lists because each core lists itself first, as the join-order
  // test shows, so the raw order differs from node to node.
  std::vector<std::string> names;
  for (const Node* n : in) names.push_back(n->name);
  std::sort(names.begin(), names.end());
  for (const Node* n : in) {
    auto players = lab.Players(*n);
    std::sort(players.begin(), players.end());
    // The first node that disagrees ends the check, and the failure names that node.
    if (players != names) return ::testing::AssertionFailure() << n->name << " lists others";
    if (lab.HostOf(*n) != host)
      return ::testing::AssertionFailure() << n->name << " takes " << lab.HostOf(*n) << " for host";
    // Hosting must be true for the named host alone and false for every other node in `in`.
    if (n->core->Hosting() != (n->name == host))
      return ::testing::AssertionFailure() << n->name << " is wrong about hosting";
  }
  return ::testing::AssertionSuccess();
}

// The first hosts and the others join in turn, with nothing told yet. Empty when a join failed.
std::vector<Node*> InASession(Lab& lab, const std::vector<std::string>& names) {
  std::vector<Node*> all;
  // The first name becomes the host; every later name joins it, in the order given.
  for (const std::string& name : names) all.push_back(&lab.Add(name));
  lab.Host(*all[0]);
  for (std::size_t i = 1; i < all.size(); ++i)
    if (!lab.Join(*all[i], *all[0])) return {};
  // Clearing what each node was told means later expectations count only what happens after the
  // session is formed.
  for (Node* n : all) n->told.clear();
  return all;
}

// Each core lists itself first, then the others in join order; only players who arrive after a
// node are announced to it.
TEST(SessionCore, PlayersJoiningInTurnAreAnnouncedToThoseBeforeThemAndListedInJoinOrder) {
  Lab lab;
  Node& ann = lab.Add("Ann");
  Node& bob = lab.Add("Bob");
  Node& cat = lab.Add("Cat");
  Node& dan = lab.Add("Dan");
  lab.Host(ann);
  // On failure the joiner's error text is printed beside the assertion.
  for (Node* joiner : {&bob, &cat, &dan}) ASSERT_TRUE(lab.Join(*joiner, ann)) << joiner->error;
  // A short run lets the last announcements and links settle before anything is checked.
  lab.Run(100);
  EXPECT_EQ(lab.Players(ann), (V{"Ann", "Bob", "Cat", "Dan"}));
  EXPECT_EQ(lab.Players(bob), (V{"Bob", "Ann", "Cat", "Dan"}));
  EXPECT_EQ(lab.Players(dan), (V{"Dan", "Ann", "Bob", "Cat"}));
  EXPECT_TRUE(OneSession(lab, {&ann, &bob, &cat, &dan}, "Ann"));
  // A joiner lists who was there without a word; later ones are announced.
  EXPECT_EQ(ann.told, (V{"add Bob", "add Cat", "add Dan"}));
  EXPECT_EQ(bob.told, (V{"add Cat", "add Dan"}));
  EXPECT_EQ(dan.told, V{});
  EXPECT_TRUE(ann.answering);
  EXPECT_FALSE(bob.answering);
  // Every pair is linked: a message reaches all the others.
  lab.Say(cat, "hi");
  for (Node* n : {&ann, &bob, &dan}) EXPECT_EQ(n->told.back(), "Cat: hi") << n->name;
}

// Each case drives one member core through a scripted sequence of events and checks, after every
// event, the exact actions the core emits.
TEST(SessionCore, ANewcomerIsTakenOnlyWithTheKeyTheHostAnnouncedAndItsFirstMessagesWait) {
  // A member (player 2) and a newcomer, Cat (9, key 0x99), on its incoming link 2.
  const session_wire::Joined cat{9, 3, 0x99, 0, "Cat"};
  // Each step may set the newcomer's link through its third argument; `expect` is what `Take`
  // returns right after that step.
  struct Step {
    std::function<void(Script&, LinkId host, LinkId& cat_link)> event;
    V expect;
  };
  // The host's notice that Cat joined arrives on the host link.
  auto notice = [&](Script& s, LinkId host, LinkId&) {
    s.core().Received(host, session_wire::EncodeJoined(cat), s.now);
  };
  // The newcomer's connection is accepted here, and its link id is stored for the steps that
  // follow.
  auto connects = [](Script& s, LinkId, LinkId& link) {
    link = s.core().Incoming({0x0A000003, 47702}, s.now);
  };
  // A claim is a mesh hello carrying this core's instance, the claimed player id and a key; only
  // the id and the key vary between cases.
  auto claims = [](std::uint32_t id, std::uint64_t key) {
    return [id, key](Script& s, LinkId, LinkId& link) {
      s.core().Received(link, session_wire::EncodeMeshHello({s.Instance(), id, key}), s.now);
    };
  };
  auto says = [](const std::string& text) {
    return [text](Script& s, LinkId, LinkId& link) {
      s.core().Received(
          link, session_wire::EncodeData(session_wire::Bytes(text.begin(), text.end())), s.now);
    };
  };
  // The clock moves and the core ticks once, so timers that are due fire in this step.
  auto later = [](core::Millis ms) {
    return [ms](Script& s, LinkId, LinkId&) {
      s.now += ms;
      s.core().Tick(s.now);
    };
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // In the second case the early claim and message are held: once the notice arrives, the core
  // announces Cat, accepts the mesh, then delivers the held message, in that order.
  const Case cases[] = {
      {"announced, then claimed",
       {{notice, {"tell add Cat"}},
        {connects, {}},
        {claims(9, 0x99), {"send 2 mesh-ok"}},
        {says("hi"), {"deliver 9 hi"}}}},
      {"claimed before the host's word: its messages wait for it",
       {{connects, {}},
        {claims(9, 0x99), {}},
        {says("early"), {}},
        {notice, {"tell add Cat", "send 2 mesh-ok", "deliver 9 early"}}}},
      {"the wrong key: held until the link is given up, and the host is told",
       {{notice, {"tell add Cat"}},
        {connects, {}},
        {claims(9, 0x98), {}},
        {says("let me in"), {}},
        {later(core::kUnclaimedLinkMs + 10), {"close 2 0 now", "send 1 report 9"}}}},
      {"posing as this member, or saying anything unasked, closes the link",
       {{connects, {}}, {claims(2, 0x77), {}}, {says("boo"), {"close 2 0 now"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script s;
    // The member is set up with its own key 0x77; the fourth case claims player 2 with that same
    // key, so it poses as the member itself.
    const LinkId host = s.JoinAsMember(0x77);
    // The link stays 0 until a `connects` step runs, and every case runs one before it claims or
    // speaks.
    LinkId link = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      c.steps[i].event(s, host, link);
      // Each step's actions are drained and compared on their own, so a failure reports which step
      // went wrong.
      EXPECT_EQ(s.Take(), c.steps[i].expect) << "step " << i;
    }
  }
}

// The host's announcement of a departure must come within `within` of the event. A kill can only
// be noticed by timeout, while a leave or an overflow is noticed at once.
TEST(SessionCore, APlayerWhoGoesIsAnnouncedByTheHostAsSoonAsItKnows) {
  struct Case {
    const char* what;
    std::function<void(Lab&, Node& host, Node& cat)> go;
    core::Millis within;
    V host_told;
    V cat_told;
  };
  const Case cases[] = {
      {"leaves", [](Lab& lab, Node&, Node& cat) { lab.Leave(cat); }, 100, {"delete Cat"}, {}},
      {"is killed",
       [](Lab& lab, Node&, Node& cat) { lab.Kill(cat); },
       core::kTimeoutMaxMs + 100,
       {"delete Cat"},
       {}},
      {"sends past what the host holds for it",
       [](Lab& lab, Node& host, Node& cat) {
         // The host treats Cat as overflowing its buffer; the pump then carries the consequences,
         // so the host drops Cat and Cat is told it is lost.
         host.core->Overflow(cat.core->Local().id, lab.now);
         lab.Pump();
       },
       100,
       {"dropped Cat", "delete Cat"},
       {"lost"}},
      // Its own flood overruns every link it has, the host's first: it has cut itself off and
      // is lost, rather than left to host a session of one.
      {"sends past what it holds for every other player",
       [](Lab& lab, Node& host, Node& cat) {
         // The overflow on the host's link comes first, then on each other present member, so Cat
         // cuts itself off from everyone.
         cat.core->Overflow(host.core->Local().id, lab.now);
         for (const auto& m : cat.core->Present())
           if (m.id != host.core->Local().id) cat.core->Overflow(m.id, lab.now);
         lab.Pump();
       },
       100,
       {"delete Cat"},
       {"dropped Ann", "dropped Bob", "lost"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab;
    const std::vector<Node*> all = InASession(lab, {"Ann", "Bob", "Cat"});
    ASSERT_EQ(all.size(), 3u);
    Node &ann = *all[0], &bob = *all[1], &cat = *all[2];
    const core::Millis start = lab.now;
    c.go(lab, ann, cat);
    // The 10 s cap only bounds the wait; the real time limit is checked against `within` on the
    // next line.
    ASSERT_TRUE(lab.RunUntil([&] { return lab.Players(bob).size() == 2; }, 10000));
    EXPECT_LE(lab.now - start, c.within);
    EXPECT_EQ(ann.told, c.host_told);
    // Bob's own links are never overflowed, so in every case he hears only the deletion.
    EXPECT_EQ(bob.told, (V{"delete Cat"}));
    EXPECT_EQ(cat.told, c.cat_told);
    EXPECT_TRUE(OneSession(lab, {&ann, &bob}, "Ann"));
  }
}

// The new host must be the oldest survivor by join order, and each survivor must hear exactly one
// host change, even when the oldest member dies together with the host.
TEST(SessionCore, WhenTheHostGoesTheOldestMemberLeftTakesOverAndEveryoneAgrees) {
  struct Case {
    const char* what;
    std::vector<int> killed;  // of Ann, Bob, Cat, Dan, in join order
    bool leaves;              // Ann leaves in good order instead
    const char* new_host;
    core::Millis within;
  };
  const Case cases[] = {
      {"the host is killed", {0}, false, "Bob", core::kTimeoutMaxMs + 100},
      {"the host and the oldest member are killed at once",
       {0, 1},
       false,
       "Cat",
       core::kTimeoutMaxMs + 100},
      {"the host leaves", {}, true, "Bob", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab;
    const std::vector<Node*> all = InASession(lab, {"Ann", "Bob", "Cat", "Dan"});
    ASSERT_EQ(all.size(), 4u);
    std::vector<const Node*> left;
    // Survivors keep join order, so `left.back()` is the youngest survivor.
    for (int i = 0; i < 4; ++i) {
      const bool gone =
          (i == 0 && c.leaves) || std::find(c.killed.begin(), c.killed.end(), i) != c.killed.end();
      if (!gone) left.push_back(all[i]);
    }
    const core::Millis start = lab.now;
    // A clean leave is done before any kills. In the leave case there are no kills.
    if (c.leaves) lab.Leave(*all[0]);
    for (int i : c.killed) lab.Kill(*all[i]);
    // Nobody moves before the host's link has timed out.
    if (!c.leaves) {
      // Just short of the longest timeout, even the youngest survivor still names Ann as host: no
      // election has started early.
      lab.Run(core::kTimeoutMaxMs - 100);
      EXPECT_EQ(lab.HostOf(*left.back()), "Ann");
    }
    // The `AssertionResult` works as the predicate; if the wait runs out, its message says which
    // node disagreed.
    ASSERT_TRUE(lab.RunUntil([&] { return OneSession(lab, left, c.new_host); }, 10000))
        << OneSession(lab, left, c.new_host).message();
    EXPECT_LE(lab.now - start, c.within);
    for (const Node* n : left) {
      const bool hosts = n->name == c.new_host;
      // Exactly one "hosting" for the new host and one host announcement for everyone. In the
      // two-kill case this means Bob was never briefly announced.
      EXPECT_EQ(std::count(n->told.begin(), n->told.end(), "hosting"), hosts ? 1 : 0) << n->name;
      EXPECT_EQ(std::count(n->told.begin(), n->told.end(), std::string("host ") + c.new_host), 1)
          << n->name;
      // No survivor lost its session during the election.
      EXPECT_EQ(std::count(n->told.begin(), n->told.end(), "lost"), 0) << n->name;
    }
    // In every case the new host is among the survivors, so the search finds a node.
    const Node* host = *std::find_if(left.begin(), left.end(),
                                     [&](const Node* n) { return n->name == c.new_host; });
    EXPECT_TRUE(host->answering) << "the new host answers searches";
  }
}

// When two members cannot reach each other, the younger of the pair leaves and the session stays
// whole. This holds even when one end is the host, as with Ann and Dan.
TEST(SessionCore, ACutLinkBetweenTwoPlayersCostsTheYoungerOneItsPlace) {
  struct Case {
    int a, b;  // of Ann (host), Bob, Cat, Dan
    const char* goes;
  };
  for (const Case& c : {Case{2, 3, "Dan"}, Case{1, 2, "Cat"}, Case{0, 3, "Dan"}}) {
    SCOPED_TRACE(std::string("goes: ") + c.goes);
    Lab lab;
    const std::vector<Node*> all = InASession(lab, {"Ann", "Bob", "Cat", "Dan"});
    ASSERT_EQ(all.size(), 4u);
    lab.Cut(*all[c.a], *all[c.b]);
    Node* gone = *std::find_if(all.begin(), all.end(), [&](Node* n) { return n->name == c.goes; });
    std::vector<const Node*> stay;
    for (Node* n : all)
      if (n != gone) stay.push_back(n);
    // Success needs both the agreement of those who stay and the lost core going back to idle,
    // within one election period plus two seconds.
    ASSERT_TRUE(lab.RunUntil(
        [&] { return OneSession(lab, stay, "Ann") && gone->core->phase() == core::Phase::kIdle; },
        core::kElectionMs + 2000))
        << OneSession(lab, stay, "Ann").message();
    // The lost player's last word is "lost", and each one who stays last heard its deletion.
    EXPECT_EQ(gone->told.back(), "lost");
    for (const Node* n : stay) EXPECT_EQ(n->told.back(), std::string("delete ") + c.goes);
  }
}

// The joiner must end up active even though a member it was meshing with disappears mid-handshake.
TEST(SessionCore, AJoinRacingALeaveStillGetsIn) {
  struct Case {
    const char* what;
    std::function<void(Lab&, Node&)> go;
  };
  const Case cases[] = {
      {"a member leaves as the joiner reaches for it", [](Lab& lab, Node& n) { lab.Leave(n); }},
      {"a member is killed as the joiner reaches for it", [](Lab& lab, Node& n) { lab.Kill(n); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab;
    const std::vector<Node*> all = InASession(lab, {"Ann", "Bob", "Cat"});
    ASSERT_EQ(all.size(), 3u);
    Node &ann = *all[0], &bob = *all[1], &cat = *all[2];
    Node& dan = lab.Add("Dan");
    // Cat answers connections slowly, so the joiner is still meshing when she goes.
    cat.answer_after = 300;
    // `StartJoin` returns before the join finishes; the assertion below pins that Dan is still
    // meshing when Cat goes.
    lab.StartJoin(dan, ann);
    ASSERT_EQ(dan.core->phase(), core::Phase::kMeshing);
    c.go(lab, cat);
    // Meshing must end within the join deadline, and it must end active rather than failed.
    ASSERT_TRUE(lab.RunUntil([&] { return dan.core->phase() != core::Phase::kMeshing; },
                             core::kJoinDeadlineMs));
    EXPECT_EQ(dan.core->phase(), core::Phase::kActive) << dan.error;
    // After that the three who remain agree on one session with Ann as host.
    ASSERT_TRUE(lab.RunUntil(
        [&] {
          return OneSession(lab, {&ann, &bob, &dan}, "Ann");
        },
        5000))
        << OneSession(lab, {&ann, &bob, &dan}, "Ann").message();
  }
}

// A join tries straight, then punched, then relayed. Each case closes off earlier ways with the
// routers and checks which way was taken, how long it took and what the coordinator was asked.
TEST(SessionCore, EachWayOfLinkingIsTakenWhenTheOnesBeforeItFail) {
  struct Case {
    const char* what;
    Router host;
    Router joiner;
    // The ways the joiner allows; as the case names read it, 7 permits every way, 4 only relaying
    // and 3 everything but relaying.
    unsigned ways;
    bool relays;
    const char* way;     // nullptr: the join fails
    core::Millis after;  // the join settles within [after, after + 100)
    V asked;             // of the coordinator, after the host's register and the joiner's join
  };
  using R = Router;
  // Relaying starts only once a direct link is deemed unlikely and a punch has then also run out.
  // A relayed join therefore takes at least the sum of the two waits.
  const core::Millis punch_fails = core::kDirectUnlikelyMs + core::kPunchMs;
  const Case cases[] = {
      {"a public host, straight", R::kNone, R::kCone, 7, true, "direct", 0, {}},
      {"two ordinary routers, punched",
       R::kCone,
       R::kCone,
       7,
       true,
       "punched",
       core::kDirectUnlikelyMs,
       {"introduce Bob Ann"}},
      {"a router that lets nothing in, relayed",
       R::kClosed,
       R::kCone,
       7,
       true,
       "relayed",
       punch_fails,
       {"introduce Bob Ann", "relay Bob Ann", "bind Ann", "bind Bob"}},
      {"a joiner that may only be relayed goes there at once",
       R::kNone,
       R::kNone,
       4,
       true,
       "relayed",
       0,
       {"relay Bob Ann", "bind Ann", "bind Bob"}},
      {"no relay to be had",
       R::kClosed,
       R::kCone,
       7,
       false,
       nullptr,
       punch_fails + core::kAnswerWaitMs,
       {"introduce Bob Ann"}},
      {"a joiner that may not be relayed",
       R::kClosed,
       R::kCone,
       3,
       true,
       nullptr,
       punch_fails,
       {"introduce Bob Ann"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab(true);
    lab.relays = c.relays;
    Node& ann = lab.Add("Ann", c.host);
    Node& bob = lab.Add("Bob", c.joiner, c.ways);
    lab.Host(ann);
    // Handle 1 shows the host was listed with the coordinator before anyone joins.
    ASSERT_EQ(ann.handle, 1u) << "listed";
    const core::Millis start = lab.now;
    const bool joined = lab.Join(bob, ann);
    // The join must settle in the window [after, after + 100) measured from this point.
    const core::Millis took = lab.now - start;
    EXPECT_GE(took, c.after);
    EXPECT_LT(took, c.after + 100);
    V asked(lab.coordinator_heard.begin() + 2, lab.coordinator_heard.end());
    EXPECT_EQ(asked, c.asked);
    if (c.way == nullptr) {
      EXPECT_FALSE(joined);
      EXPECT_EQ(bob.error, "the host cannot be reached");
      // A join that never reached the host leaves the host with nothing to announce.
      EXPECT_EQ(ann.told, V{}) << "nobody heard of the joiner";
      continue;
    }
    ASSERT_TRUE(joined) << bob.error;
    // Both ends must report the same way, so the host learns how it was reached.
    EXPECT_EQ(lab.WayTo(bob, ann), c.way);
    EXPECT_EQ(lab.WayTo(ann, bob), c.way) << "the host knows the way it was reached";
    lab.Say(bob, "over");
    lab.Say(ann, "back");
    EXPECT_EQ(ann.told.back(), "Bob: over");
    EXPECT_EQ(bob.told.back(), "Ann: back");
  }
}

// A router that forgets its mapping makes its player reach the relay from another port, where the
// relay takes it only with the token again: a relayed link binds again, on both sides, as soon as
// it falls silent, and only then.
TEST(SessionCore, ARelayedLinkThatFallsSilentBindsToItsRelayAgain) {
  Lab lab(true);
  Node& ann = lab.Add("Ann", Router::kClosed);
  Node& bob = lab.Add("Bob", Router::kCone, 4);
  lab.Host(ann);
  ASSERT_TRUE(lab.Join(bob, ann)) << bob.error;
  ASSERT_EQ(lab.WayTo(bob, ann), "relayed");
  // Collects only the coordinator's "bind again" entries, keeping repeats.
  const auto again = [&] {
    V out;
    for (const std::string& heard : lab.coordinator_heard)
      if (heard.rfind("bind again ", 0) == 0) out.push_back(heard);
    return out;
  };
  // Five seconds of normal traffic cause no rebinding.
  lab.Run(5000);
  EXPECT_EQ(again(), V{}) << "a link that is heard leaves its relay alone";

  lab.Cut(ann, bob);
  // Right at the silence threshold nothing has rebound yet; the check one rebind period later
  // shows both sides did.
  lab.Run(core::kRebindSilentMs);
  EXPECT_EQ(again(), V{});
  lab.Run(core::kRebindEveryMs + 20);
  V both = again();
  std::sort(both.begin(), both.end());
  // Repeats are removed to check that both sides rebound; the count of repeats is bounded next.
  both.erase(std::unique(both.begin(), both.end()), both.end());
  EXPECT_EQ(both, (V{"bind again Ann", "bind again Bob"}));
  // At most four entries in the window after silence, so each side rebinds only about twice.
  EXPECT_LE(again().size(), 4u) << "once a quarter second at most";
}

TEST(SessionCore, AJoinerReachesEveryMemberByTheWayThatMemberAllows) {
  // Ann is public, Bob and Cat each behind an ordinary router; Cat joins last.
  Lab lab(true);
  Node& ann = lab.Add("Ann");
  Node& bob = lab.Add("Bob", Router::kCone);
  Node& cat = lab.Add("Cat", Router::kCone);
  lab.Host(ann);
  ASSERT_TRUE(lab.Join(bob, ann)) << bob.error;
  // Only Cat's join is left in the coordinator log. It shows a lookup of Bob before the
  // introduction: punching is asked for only after the straight attempt failed.
  lab.coordinator_heard.clear();
  ASSERT_TRUE(lab.Join(cat, ann)) << cat.error;
  EXPECT_EQ(lab.WayTo(cat, ann), "direct");
  EXPECT_EQ(lab.WayTo(cat, bob), "punched");
  EXPECT_EQ(lab.WayTo(bob, cat), "punched");
  // Where else Bob is, first; then an introduction, when straight did not answer.
  EXPECT_EQ(lab.coordinator_heard, (V{"join Cat", "look up Cat Bob", "introduce Cat Bob"}));
  EXPECT_TRUE(OneSession(lab, {&ann, &bob, &cat}, "Ann"));
}

TEST(SessionCore, AHostClosedToNewcomersRefusesThemBeforeAnyoneHearsOfThem) {
  Lab lab;
  Node& ann = lab.Add("Ann");
  Node& bob = lab.Add("Bob");
  Node& cat = lab.Add("Cat");
  lab.Host(ann);
  ASSERT_TRUE(lab.Join(bob, ann));
  ann.told.clear();
  bob.told.clear();
  // Every player closes its session when the match starts, so a new host would refuse too.
  ann.core->SetJoinable(false);
  bob.core->SetJoinable(false);
  // The refusal reaches the joiner as a readable error before any member is told.
  EXPECT_FALSE(lab.Join(cat, ann));
  EXPECT_EQ(cat.error, "the game is already running");
  lab.Run(100);
  EXPECT_EQ(ann.told, V{});
  EXPECT_EQ(bob.told, V{});
  EXPECT_TRUE(OneSession(lab, {&ann, &bob}, "Ann"));

  // Open again after the match: the same player gets in.
  ann.core->SetJoinable(true);
  ASSERT_TRUE(lab.Join(cat, ann)) << cat.error;
  EXPECT_EQ(bob.told, (V{"add Cat"}));

  // What the host answers, exactly: a refusal, then the link closed once the refusal has gone.
  // A wrong instance is told so whatever the host's state.
  Script s;
  // A bare scripted core hosting, so its exact answers to a hello can be seen.
  s.core().Create("Pond", 6, "Ann", {}, s.now);
  s.core().SetJoinable(false);
  // Discards the actions from creating the session.
  s.Take();
  const auto instance = s.core().DiscoveryInfo(47702).instance;
  const auto app = *session_wire::ParseGuid("{B32EC6C6-E98A-42AC-833C-054165599DFD}");
  const LinkId stranger = s.core().Incoming({0x0A000009, 47702}, s.now);
  // A hello with an empty instance is refused with one code, a correct instance on a closed host
  // with another. In both cases the link closes only after the refusal is sent.
  s.core().Received(stranger, session_wire::EncodeHello({app, {}, 0, "Eve"}), s.now);
  EXPECT_EQ(s.Take(), (V{"send 1 refuse 2", "close 1 bye later"}));
  const LinkId newcomer = s.core().Incoming({0x0A00000A, 47702}, s.now);
  s.core().Received(newcomer, session_wire::EncodeHello({app, instance, 0, "Cat"}), s.now);
  EXPECT_EQ(s.Take(), (V{"send 2 refuse 4", "close 2 bye later"}));
}

// Single-packet cases run on a fresh hosting core with one incoming link, id 1. The last part
// checks the limit on links that have not yet identified themselves.
TEST(SessionCore, LinksThatShouldNotBeTrustedAreClosedOrIgnored) {
  struct Case {
    const char* what;
    std::function<void(Script&, LinkId link)> event;
    V expect;
  };
  using session_wire::Bytes;
  auto packet = [](Bytes bytes) {
    return [bytes](Script& s, LinkId link) { s.core().Received(link, bytes, s.now); };
  };
  Bytes other_version = session_wire::EncodeMeshOk();
  // The first byte carries the wire version; here it is bumped past the current one, and only that
  // peer is sent away with a reason.
  other_version[0] = wire_version::kCurrent + 1;
  const Case cases[] = {
      {"a joiner of another version is sent away",
       packet(other_version),
       {"close 1 other-version later"}},
      {"a packet from before versions is ignored", packet(Bytes{1, 0xB3, 0x2E}), {}},
      {"noise is ignored", packet(Bytes{wire_version::kCurrent, 0xEE, 1, 2}), {}},
      {"a stranger's message closes its link",
       packet(session_wire::EncodeData(Bytes{1, 2, 3, 4})),
       {"close 1 0 now"}},
      {"a notice from a stranger is not taken", packet(session_wire::EncodeLeft(1)), {}},
      {"a stranger that says nothing is closed in time",
       [](Script& s, LinkId) {
         s.now += core::kUnclaimedLinkMs + 10;
         s.core().Tick(s.now);
       },
       {"close 1 0 now"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script s;
    s.core().Create("Pond", 6, "Ann", {}, s.now);
    s.Take();
    // Accepting a link emits nothing by itself.
    const LinkId link = s.core().Incoming({0x0A000009, 47702}, s.now);
    EXPECT_EQ(s.Take(), V{});
    c.event(s, link);
    EXPECT_EQ(s.Take(), c.expect);
  }

  // Too many strangers at once: the one silent longest makes room, and a newcomer that has said
  // who it is keeps its link; once all have, the next is closed at once. Nobody is taken while
  // idle.
  Script s;
  s.core().Create("Pond", 6, "Ann", {}, s.now);
  s.Take();
  std::vector<LinkId> strangers;
  // Fills every unconfirmed slot, 10 ms apart, so the first links are the oldest.
  for (std::size_t i = 0; i < session::Limits::kUnconfirmedLinks; ++i, s.now += 10)
    strangers.push_back(
        s.core().Incoming({0x0A000009, static_cast<std::uint16_t>(1000 + i)}, s.now));
  EXPECT_EQ(s.Take(), V{});
  const session_wire::Guid instance = s.core().DiscoveryInfo(1).instance;
  // The oldest stranger identifies itself, so it is exempt when room is needed.
  s.core().Received(strangers[0], session_wire::EncodeMeshHello({instance, 7, 7}), s.now);
  const LinkId silent = strangers[1];
  // One more connection closes `strangers[1]`, the oldest still silent, and the new link takes its
  // place in the vector.
  strangers[1] = s.core().Incoming({0x0A000009, 999}, s.now);
  EXPECT_EQ(s.Take(), (V{"close " + std::to_string(silent) + " 0 now"}));
  // Once every holder has identified itself there is nobody to evict, so the next arrival is
  // refused.
  for (std::size_t i = 1; i < strangers.size(); ++i)
    s.core().Received(strangers[i], session_wire::EncodeMeshHello({instance, 7, 7}), s.now);
  s.Take();
  const LinkId extra = s.core().Incoming({0x0A000009, 998}, s.now);
  EXPECT_EQ(s.Take(), (V{"close " + std::to_string(extra) + " 0 now"}));
  Script idle;
  // A core with no session still hands out link 1 but resets it immediately.
  EXPECT_EQ(idle.core().Incoming({0x0A000009, 1}, idle.now), 1u);
  EXPECT_EQ(idle.Take(), (V{"close 1 0 reset"}));
}

// Each case feeds the core one coordinator datagram and counts what the core sends over the next
// four seconds. Anything not sealed with the host's secret must cause nothing.
TEST(SessionCore, TheCoordinatorIsBelievedOnlyUnderItsSealAndAPunchAimsOnlyAtThePlayer) {
  using coordinator_wire::Datagram;
  using coordinator_wire::KeyOf;
  using coordinator_wire::Kind;
  using Counts = std::map<std::string, int>;
  constexpr std::uint64_t kSecret = 0x5EC2E7;
  const core::Endpoint you{0xCB007105, 40000};  // 203.0.113.5, this host's router
  // Every notice shares the same session, handle, relay port and token; only the kind, the peer
  // and the local addresses differ.
  auto notice = [](Kind kind, const core::Endpoint& peer, std::vector<core::Endpoint> locals) {
    Datagram d;
    d.kind = kind;
    d.session = 77;
    d.handle = 9;
    d.peer = peer;
    d.locals = std::move(locals);
    d.relay_port = 50001;
    d.token = 4;
    d.reason = coordinator_wire::Refusal::kUnknown;
    return d;
  };
  const core::Endpoint far{0xC6336407, 5000};   // 198.51.100.7: a player elsewhere
  const core::Endpoint near{0xCB007105, 6000};  // behind this host's router
  // Of these three locals, only those in private or shared ranges are ever aimed at, as the
  // near-router case expects. The middle one gets nothing.
  const std::vector<core::Endpoint> locals = {{0x0A000009, 1}, {0x08080808, 1}, {0x64400002, 1}};
  const Datagram intro_far = notice(Kind::kIntro, far, locals);
  const Datagram intro_near = notice(Kind::kIntro, near, locals);
  const Datagram offer = notice(Kind::kRelayOffer, {}, {});
  const Datagram refusal = notice(Kind::kRefused, {}, {});
  struct Case {
    const char* what;
    coordinator_wire::Bytes bytes;
    Counts sent;  // in the four seconds after, the keep-alives aside
  };
  const Case cases[] = {
      {"an introduction to a player elsewhere: its public address only, ten rounds at most",
       coordinator_wire::EncodeSealed(intro_far, KeyOf(kSecret)),
       {{"datagram 198.51.100.7 48", 10}}},
      {"behind the same router: its local addresses too, in private or shared ranges only",
       coordinator_wire::EncodeSealed(intro_near, KeyOf(kSecret)),
       {{"datagram 203.0.113.5 48", 10},
        {"datagram 10.0.0.9 48", 10},
        {"datagram 100.64.0.2 48", 10}}},
      {"an introduction without the seal", coordinator_wire::Encode(intro_far), {}},
      {"sealed with another key",
       coordinator_wire::EncodeSealed(intro_far, KeyOf(kSecret + 1)),
       {}},
      {"sealed with the cookie of a request long answered",
       coordinator_wire::EncodeSealed(intro_far, KeyOf(Script::kCookie)),
       {}},
      {"a relay offer",
       coordinator_wire::EncodeSealed(offer, KeyOf(kSecret)),
       {{"datagram 198.18.0.10 32", 40}}},
      {"a relay offer without the seal", coordinator_wire::Encode(offer), {}},
      {"a refusal: the place is claimed back",
       coordinator_wire::EncodeSealed(refusal, KeyOf(kSecret)),
       {{"datagram 198.18.0.10 1", 4}}},
      {"a refusal without the seal", coordinator_wire::Encode(refusal), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script s;
    s.ListAsHost(kSecret, you);
    s.FromCoordinator(c.bytes);
    Counts sent;
    // 400 ticks 10 ms apart make the four seconds in `sent`.
    for (int step = 0; step < 400; ++step, s.now += 10) {
      s.core().Tick(s.now);
      for (const std::string& a : s.Take())
        if (a != "datagram 198.18.0.10 3") ++sent[a];
    }
    EXPECT_EQ(sent, c.sent);
  }
}

// The host weighs a report against the link state, so a false report removes the reporter; a
// genuine cut still removes the younger player.
TEST(SessionCore, AMemberCannotEjectAnotherByReportingIt) {
  // Ann hosts; Bob is older than Cat. Reports go to the host as members' cores send them.
  using session_wire::LinkLoss;
  struct Case {
    const char* what;
    int reporter, accused;  // of Ann, Bob, Cat
    LinkLoss why;
    bool cut;  // the link is really cut
    const char* goes;
  };
  const Case cases[] = {
      {"a false report of a lost link costs the reporter its place", 1, 2, LinkLoss::kTimeout,
       false, "Bob"},
      {"a false report of abuse, the same", 1, 2, LinkLoss::kAbuse, false, "Bob"},
      {"the younger reporting the older, the same", 2, 1, LinkLoss::kTimeout, false, "Cat"},
      {"a link really cut: the younger goes, as the other end confirms", 1, 2, LinkLoss::kTimeout,
       true, "Cat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lab lab;
    const std::vector<Node*> all = InASession(lab, {"Ann", "Bob", "Cat"});
    ASSERT_EQ(all.size(), 3u);
    if (c.cut) {
      lab.Cut(*all[c.reporter], *all[c.accused]);
    } else {
      // The report is injected as if from the reporter's core, although its link to the accused is
      // intact.
      lab.Forge(*all[c.reporter], *all[0],
                session_wire::EncodeReport({all[c.accused]->core->Local().id, c.why}));
    }
    Node* gone = *std::find_if(all.begin(), all.end(), [&](Node* n) { return n->name == c.goes; });
    std::vector<const Node*> stay;
    for (Node* n : all)
      if (n != gone) stay.push_back(n);
    // The outcome must settle within one election period; the extra run below shows it does not
    // flip afterward.
    ASSERT_TRUE(lab.RunUntil([&] { return OneSession(lab, stay, "Ann"); }, core::kElectionMs))
        << OneSession(lab, stay, "Ann").message();
    lab.Run(core::kElectionMs);
    EXPECT_TRUE(OneSession(lab, stay, "Ann")) << "and it stays so";
  }
}

// The host sends each existing member a key derived from the newcomer's key and that member's id.
// No member receives a key that another member, or the newcomer itself, could use.
TEST(SessionCore, NoMemberHoldsAKeyThatPassesForTheNewcomer) {
  // The host (this core) takes Bob, then Cat, then Dan, each on its own link; what each member
  // is told of a newcomer is a key for its own pair.
  Script s;
  s.core().Create("Pond", 6, "Ann", {}, s.now);
  s.Take();
  std::vector<LinkId> links;
  std::vector<session_wire::Welcome> welcomes;
  std::map<LinkId, session_wire::Joined> told;  // the last newcomer each link heard of
  const session_wire::Guid instance = s.core().DiscoveryInfo(1).instance;
  for (const char* name : {"Bob", "Cat", "Dan"}) {
    const LinkId link =
        s.core().Incoming({0x0A000002, static_cast<std::uint16_t>(47700 + links.size())}, s.now);
    s.core().Connected(link, s.now);
    s.core().Received(link, session_wire::EncodeHello({Script::kApp, instance, 0, name}), s.now);
    // Here `Take` yields the core's action variants, so sends are decoded to find the welcome and
    // the join notices.
    for (const auto& a : s.core().Take()) {
      const auto* send = std::get_if<core::action::Send>(&a);
      const auto packet = send ? session_wire::DecodePacket(send->bytes) : std::nullopt;
      // A welcome goes to the newcomer on its own link; join notices go to the members already
      // present.
      if (packet && packet->kind == session_wire::PacketKind::kWelcome)
        welcomes.push_back(packet->welcome);
      if (packet && packet->kind == session_wire::PacketKind::kJoined)
        told[send->link] = packet->joined;
    }
    links.push_back(link);
  }
  ASSERT_EQ(welcomes.size(), 3u);
  const session_wire::Welcome& dan = welcomes[2];
  // Two entries: Bob heard of Cat and Dan, Cat heard of Dan, and Dan's link heard no notice.
  ASSERT_EQ(told.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const session_wire::Joined& heard = told.at(links[i]);
    EXPECT_EQ(heard.id, dan.id);
    EXPECT_EQ(heard.key, session_wire::PairKey(dan.key, welcomes[i].id)) << "Dan derives it too";
    EXPECT_NE(heard.key, dan.key);
  }
  EXPECT_NE(told.at(links[0]).key, told.at(links[1]).key);

  // A member (this core, player 2) that hears of Dan takes him only with the key for its own
  // pair: not with the key another member heard, nor with Dan's own.
  constexpr std::uint64_t kDan = 0xD0D0;
  // Three candidate keys: the pair key for this member's id 2 is accepted. The pair key for member
  // 3 and Dan's raw key are silently refused.
  for (auto [key, taken] :
       {std::pair{session_wire::PairKey(kDan, 2), true},
        std::pair{session_wire::PairKey(kDan, 3), false}, std::pair{kDan, false}}) {
    Script m;
    const LinkId host = m.JoinAsMember(0x77);
    m.core().Received(
        host, session_wire::EncodeJoined({9, 3, session_wire::PairKey(kDan, 2), 0, "Dan"}), m.now);
    const LinkId link = m.core().Incoming({0x0A000004, 47702}, m.now);
    m.Take();
    m.core().Received(link, session_wire::EncodeMeshHello({m.Instance(), 9, key}), m.now);
    EXPECT_EQ(m.Take(), taken ? V{"send 2 mesh-ok"} : V{}) << std::hex << key;
  }
}

// Sweeps the open handshakes one pass at a time and checks which keys the last pass drops.
TEST(SessionCore, ConnectionAttemptsHoldTheirSlotsBrieflyAndFewPerAddress) {
  using core::Attempts;
  struct Case {
    const char* what;
    std::vector<std::vector<Attempts::Attempt>> passes;  // 100 ms apart
    std::vector<std::uint64_t> dropped;                  // on the last pass
  };
  constexpr std::uint32_t kA = 0xC6336401, kB = 0xC6336402, kLoop = 0x7F000001;
  // Attempt keys count up from 100 and addresses count up from `first_ip`, one address per
  // attempt.
  auto many = [](std::uint32_t first_ip, int n) {
    std::vector<Attempts::Attempt> out;
    for (int i = 0; i < n; ++i) out.push_back({static_cast<std::uint64_t>(100 + i), first_ip + i});
    return out;
  };
  auto held = [](int passes, const std::vector<Attempts::Attempt>& open) {
    return std::vector<std::vector<Attempts::Attempt>>(static_cast<std::size_t>(passes), open);
  };
  const Case cases[] = {
      {"a handshake under way keeps its slot", {{{1, kA}}}, {}},
      {"a third from one address goes at once", {{{1, kA}, {2, kA}, {3, kA}, {4, kB}}}, {3}},
      {"but not on loopback, where every player of the machine is",
       {{{1, kLoop}, {2, kLoop}, {3, kLoop}}},
       {}},
      {"held past a second, it goes", held(12, {{1, kA}}), {1}},
      {"past eight in all, the oldest go",
       {many(kA, 6),
        [&] {
          auto both = many(kA, 6);
          for (const auto& a : many(kB, 4)) both.push_back({a.key + 50, a.ip});
          return both;
        }()},
       {100, 101}},
      {"one that completed is forgotten, and its slot's next attempt is new",
       {{{1, kA}}, {}, {{1, kA}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Attempts attempts;
    core::Millis now = 1000;
    std::vector<std::uint64_t> dropped;
    for (const auto& pass : c.passes) {
      // Only the drops from the last pass are kept for the check.
      dropped = attempts.Sweep(pass, now);
      now += 100;
    }
    std::sort(dropped.begin(), dropped.end());
    EXPECT_EQ(dropped, c.dropped);
  }
}

}  // namespace
