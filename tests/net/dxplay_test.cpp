// The session component over real loopback sessions: errors, search, join, delivery, departure.
#include "net/dxplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/net/peers.h"
#include "tests/support/free_port.h"

namespace {

using testnet::Peer;
using testnet::PumpUntil;

// Each test its own port pair, so tests may run side by side.
// Ports no other test uses while this one runs.
const std::uint16_t kBase = kvtest::PortBase();

// Runs the action and returns the text of the EDXPlayError it throws, or "(no error)" if it
// returns normally. Any other exception passes on to the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDXPlayError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(DXPlay, ErrorsCarryTheirTexts) {
  Peer p(kBase);
  struct Case {
    const char* what;
    std::function<void()> action;
    std::string text;
  };
  // The search and open cases run with the component closed. The two name cases call Select first
  // (the comma runs Select, then Open), so the check they reach is the name check, not the
  // connection check.
  const std::vector<Case> cases = {
      {"unknown provider", [&] { p.play.SelectProvider("Carrier pigeon"); },
       "Provider 'Carrier pigeon' not found"},
      {"search after close", [&] { p.play.EnumSessions(); },
       "TDXPlay component is not connected now."},
      {"open after close", [&] { p.play.Open(true, "G", "Ann"); },
       "TDXPlay component is not connected now."},
      {"no session name", [&] { p.Select(), p.play.Open(true, "", "Ann"); },
       "Session name is not specified"},
      {"no player name", [&] { p.Select(), p.play.Open(true, "G", ""); },
       "Player name is not specified"},
      {"name not in the last search", [&] { p.Join("Nowhere", "Ann"); },
       "Session 'Nowhere' not found"},
  };
  for (const auto& c : cases) {
    // Closing before each case puts every case in the same closed state, whatever the case before
    // it left open.
    p.play.Close();
    EXPECT_EQ(ErrorOf(c.action), c.text) << c.what;
  }
  p.play.Close();
  // Sending with nothing open is silently nothing, whatever the size.
  EXPECT_EQ(ErrorOf([&] { p.play.SendMessage(0, "ab", 2); }), "(no error)");
  // Neither the closes nor the send produced an event.
  EXPECT_TRUE(p.events.empty());
}

TEST(DXPlay, HostOpensAsFirstPlayerAndRefusesShortMessages) {
  Peer host(kBase + 20);
  host.Host("Pond", "Ann");
  EXPECT_TRUE(host.play.Opened());
  EXPECT_TRUE(host.play.IsHost());
  ASSERT_EQ(host.play.Players().size(), 1u);
  EXPECT_EQ(host.play.LocalPlayer().Name, "Ann");
  // Hosting yields an "open" event, then an add for the host's own id.
  EXPECT_EQ(host.events, (std::vector<std::string>{"open", "add " + std::to_string(host.Id())}));
  // While open, a three-byte message to everyone is refused, though the same call with nothing
  // open raised nothing.
  EXPECT_EQ(ErrorOf([&] { host.play.SendMessage(0, "abc", 3); }), "The message form is illegal");
  // A message to oneself goes straight to the handler.
  host.play.SendMessage(host.Id(), "self", 4);
  // Delivered during the call itself, with no pumping, and with the sender's id as its source.
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].from, host.Id());

  host.play.Close();
  EXPECT_FALSE(host.play.Opened());
  // Closing also empties the player list and ends with a "close" event.
  EXPECT_TRUE(host.play.Players().empty());
  EXPECT_EQ(host.events.back(), "close");
  EXPECT_EQ(ErrorOf([&] { host.play.EnumSessions(); }), "TDXPlay component is not connected now.");
}

TEST(DXPlay, SearchFindsSessionsOnThisMachineAndAtAnAddress) {
  Peer a(kBase + 40), b(kBase + 40);
  a.Host("Pond", "Ann");
  b.Host("Lake", "Bob");
  // A blank address and a loopback address must each find both sessions hosted on this machine.
  for (const char* address : {" ", "127.0.0.1"}) {
    Peer seeker(kBase + 40, 3, address);
    seeker.play.EnumSessions();
    std::vector<std::string> names;
    for (const auto& s : seeker.play.Sessions()) {
      names.push_back(s.Name);
      EXPECT_EQ(s.Players, 1);
      EXPECT_EQ(s.MaxPlayers, 6);
    }
    // Sorted because the order in which the search returns sessions is not fixed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Lake", "Pond"})) << "searching '" << address << "'";
  }
  // Another application's sessions stay hidden.
  Peer stranger(kBase + 40, 0);
  // Changing the GUID before Select makes this peer search for a different application, so it must
  // find none of the sessions above.
  stranger.play.GUID = "{00000000-1111-2222-3333-444444444444}";
  stranger.Select();
  stranger.play.EnumSessions();
  EXPECT_TRUE(stranger.play.Sessions().empty());
}

TEST(DXPlay, JoinerListsItselfFirstWithoutAddEventsForThoseAlreadyThere) {
  Peer host(kBase + 60), first(kBase + 60), second(kBase + 60);
  host.Host("Pond", "Ann");
  first.Join("Pond", "Bob");
  // Waits until the host knows the first joiner, so the second joiner's list includes it.
  ASSERT_TRUE(PumpUntil({&host, &first}, [&] { return host.play.Players().size() == 2; }));
  second.Join("Pond", "Cid");

  EXPECT_FALSE(second.play.IsHost());
  // A joiner's list starts with itself, then the host, then the earlier member.
  EXPECT_EQ(second.PlayerIds(), (std::vector<std::uint32_t>{second.Id(), host.Id(), first.Id()}));
  EXPECT_EQ(second.play.Players()[1].Name, "Ann");
  // Only its own add appears: players already present bring no add events.
  EXPECT_EQ(second.events,
            (std::vector<std::string>{"open", "add " + std::to_string(second.Id())}));

  ASSERT_TRUE(PumpUntil({&host, &first, &second}, [&] {
    return host.play.Players().size() == 3 && first.play.Players().size() == 3;
  }));
  // Each peer lists itself first, then the others in the order they joined.
  EXPECT_EQ(host.PlayerIds(), (std::vector<std::uint32_t>{host.Id(), first.Id(), second.Id()}));
  EXPECT_EQ(first.PlayerIds(), (std::vector<std::uint32_t>{first.Id(), host.Id(), second.Id()}));
  EXPECT_EQ(first.events.back(), "add " + std::to_string(second.Id()));
  EXPECT_TRUE(host.play.IsHost());
  EXPECT_FALSE(first.play.IsHost());
}

TEST(DXPlay, SixPlayersMeetAndASeventhIsRefused) {
  std::vector<std::unique_ptr<Peer>> peers;
  std::vector<Peer*> all;
  // Seven peers on one port base: the host and five joiners fill the session of six.
  for (int i = 0; i < 7; ++i) {
    peers.push_back(std::make_unique<Peer>(kBase + 80));
    all.push_back(peers.back().get());
  }
  peers[0]->Host("Pond", "P0");
  for (int i = 1; i < 6; ++i) peers[i]->Join("Pond", "P" + std::to_string(i));
  ASSERT_TRUE(PumpUntil(all, [&] {
    return std::all_of(all.begin(), all.begin() + 6,
                       [](Peer* p) { return p->play.Players().size() == 6; });
  }));
  EXPECT_EQ(ErrorOf([&] { peers[6]->Join("Pond", "P6"); }), "Session Pond cannot be opened");
  // The refusal's reason is available from FailureDetail after Join throws.
  EXPECT_EQ(peers[6]->play.FailureDetail(), "the session is full");
  EXPECT_FALSE(peers[6]->play.Opened());
  // After further pumping the host still counts six, so the refused attempt left no player behind.
  testnet::PumpFor(all, 300);
  EXPECT_EQ(peers[0]->play.Players().size(), 6u);
}

TEST(DXPlay, ASessionClosedToNewcomersRefusesThemBeforeAnyMemberHears) {
  Peer host(kBase + 180), guest(kBase + 180), late(kBase + 180);
  host.Host("Pond", "Ann");
  guest.Join("Pond", "Bob");
  ASSERT_TRUE(PumpUntil({&host, &guest}, [&] { return host.play.Players().size() == 2; }));
  // Both close: whoever hosts when the newcomer knocks refuses it.
  host.play.SetJoinable(false);
  guest.play.SetJoinable(false);
  // Snapshots the events so the test can show the refusal reached no member.
  const auto host_events = host.events, guest_events = guest.events;
  EXPECT_EQ(ErrorOf([&] { late.Join("Pond", "Cat"); }), "Session Pond cannot be opened");
  EXPECT_EQ(late.play.FailureDetail(), "the game is already running");
  EXPECT_TRUE(late.play.JoinRefusedRunning());
  EXPECT_FALSE(late.play.Opened());
  testnet::PumpFor({&host, &guest}, 300);
  EXPECT_EQ(host.events, host_events);
  EXPECT_EQ(guest.events, guest_events);

  // The host leaves; the guest, host now, still refuses, until it opens again.
  host.play.Close();
  // Waits until the guest has taken over as host before knocking again.
  ASSERT_TRUE(PumpUntil({&guest}, [&] { return guest.play.IsHost(); }));
  EXPECT_EQ(ErrorOf([&] { late.Join("Pond", "Cat"); }), "Session Pond cannot be opened");
  EXPECT_TRUE(late.play.JoinRefusedRunning());
  guest.play.SetJoinable(true);
  late.Join("Pond", "Cat");
  // A successful join clears the refused flag left by the earlier attempt.
  EXPECT_FALSE(late.play.JoinRefusedRunning());
  ASSERT_TRUE(PumpUntil({&guest, &late}, [&] { return guest.play.Players().size() == 2; }));
}

TEST(DXPlay, EveryMessageReachesEveryOtherPeerOnceAndInOrder) {
  // Each peer should receive (4 - 1) * 30 = 90 messages: 30 from every other peer and none of its
  // own.
  constexpr int kPeers = 4, kEach = 30;
  std::vector<std::unique_ptr<Peer>> peers;
  std::vector<Peer*> all;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<Peer>(kBase + 100));
    all.push_back(peers.back().get());
  }
  peers[0]->Host("Pond", "P0");
  for (int i = 1; i < kPeers; ++i) peers[i]->Join("Pond", "P" + std::to_string(i));
  // Everyone sends at once, before they all know each other.
  for (int n = 0; n < kEach; ++n) {
    for (Peer* p : all) {
      // Byte 0 carries the sequence number n, from 0 to 29. The rest is filler, so receivers can
      // check each sender's order.
      std::uint8_t message[5] = {static_cast<std::uint8_t>(n), 0xAA, 0xBB, 0xCC, 0xDD};
      p->play.SendMessage(0, message, sizeof message);
    }
  }
  ASSERT_TRUE(PumpUntil(all, [&] {
    return std::all_of(all.begin(), all.end(), [&](Peer* p) {
      return p->messages.size() >= static_cast<std::size_t>((kPeers - 1) * kEach);
    });
  }));
  // Extra pumping after the count is reached gives late duplicates time to arrive before the
  // exact-size check.
  testnet::PumpFor(all, 200);
  for (Peer* p : all) {
    EXPECT_EQ(p->messages.size(), static_cast<std::size_t>((kPeers - 1) * kEach));
    std::map<std::uint32_t, int> next;
    for (const auto& m : p->messages) {
      ASSERT_NE(m.from, p->Id()) << "a peer got its own message";
      ASSERT_EQ(m.data.size(), 5u);
      // next starts at 0 for each sender, so its messages must carry 0, 1, 2 and so on, with no
      // gaps or repeats.
      EXPECT_EQ(m.data[0], next[m.from]++) << "out of order from " << m.from;
    }
    // Exactly three senders were heard, which means every other peer got through.
    EXPECT_EQ(next.size(), static_cast<std::size_t>(kPeers - 1));
  }
}

TEST(DXPlay, DepartingPlayerIsAnnouncedWhileStillListed) {
  Peer host(kBase + 120), guest(kBase + 120), leaver(kBase + 120);
  host.Host("Pond", "Ann");
  guest.Join("Pond", "Bob");
  leaver.Join("Pond", "Cid");
  std::vector<Peer*> all = {&host, &guest, &leaver};
  ASSERT_TRUE(PumpUntil(all, [&] { return guest.play.Players().size() == 3; }));
  const std::uint32_t gone = leaver.Id();
  for (Peer* p : {&host, &guest}) {
    // The handler checks that the departing player is still listed when its delete event fires. It
    // also records the event so the test can count it.
    p->play.OnDeletePlayer = [p, gone](const TDXPlayPlayer& player) {
      EXPECT_EQ(player.ID, gone);
      auto ids = p->PlayerIds();
      EXPECT_NE(std::find(ids.begin(), ids.end(), gone), ids.end()) << "removed before the event";
      p->events.push_back("delete " + std::to_string(player.ID));
    };
  }
  leaver.play.Close();
  ASSERT_TRUE(PumpUntil({&host, &guest}, [&] {
    return host.play.Players().size() == 2 && guest.play.Players().size() == 2;
  }));
  for (Peer* p : {&host, &guest}) {
    // Exactly one delete per remaining peer: the departure is announced once, not once per link.
    EXPECT_EQ(std::count(p->events.begin(), p->events.end(), "delete " + std::to_string(gone)), 1);
  }
  EXPECT_EQ(guest.PlayerIds(), (std::vector<std::uint32_t>{guest.Id(), host.Id()}));
  EXPECT_TRUE(host.play.IsHost());
  EXPECT_FALSE(guest.play.IsHost());
}

TEST(DXPlay, OrderlyHostDepartureHandsTheSessionOn) {
  Peer host(kBase + 140), older(kBase + 140), younger(kBase + 140);
  host.Host("Pond", "Ann");
  older.Join("Pond", "Bob");
  younger.Join("Pond", "Cid");
  std::vector<Peer*> rest = {&older, &younger};
  ASSERT_TRUE(
      PumpUntil({&host, &older, &younger}, [&] { return older.play.Players().size() == 3; }));
  host.play.Close();
  // The earliest remaining joiner takes over as host.
  ASSERT_TRUE(PumpUntil(rest, [&] { return older.play.IsHost(); }));
  // The younger peer follows the new host, and its list drops the old one.
  ASSERT_TRUE(PumpUntil(rest, [&] {
    return younger.play.HostId() == older.Id() && younger.play.Players().size() == 2;
  }));
  EXPECT_FALSE(younger.play.IsHost());
  EXPECT_EQ(younger.PlayerIds(), (std::vector<std::uint32_t>{younger.Id(), older.Id()}));
  // Newcomers now find and join the new host.
  Peer late(kBase + 140);
  late.Join("Pond", "Dan");
  // The late joiner's list: itself, the new host, then the remaining member.
  EXPECT_EQ(late.PlayerIds(), (std::vector<std::uint32_t>{late.Id(), older.Id(), younger.Id()}));
  ASSERT_TRUE(
      PumpUntil({&older, &younger, &late}, [&] { return younger.play.Players().size() == 3; }));
}

TEST(DXPlay, HandlerErrorEndsThePassAndTheRestFollows) {
  Peer host(kBase + 160), guest(kBase + 160);
  host.Host("Pond", "Ann");
  guest.Join("Pond", "Bob");
  std::vector<std::string> reported;
  host.play.OnError = [&](const std::string& text) { reported.push_back(text); };
  int seen = 0;
  host.play.OnMessage = [&](const TDXPlayPlayer&, const std::uint8_t*, std::size_t) {
    // Only the first message throws. The next two must still arrive, which shows that an error
    // ends a pass but loses nothing.
    if (++seen == 1) throw EDXPlayError("first");
  };
  for (int i = 0; i < 3; ++i) guest.play.SendMessage(0, "four", 4);
  ASSERT_TRUE(PumpUntil({&host, &guest}, [&] { return seen == 3; }));
  // The thrown text reaches OnError once.
  EXPECT_EQ(reported, (std::vector<std::string>{"first"}));

  // An error handler that throws itself ends the pass, and the next pass still runs.
  host.play.OnError = [&](const std::string& text) {
    reported.push_back(text);
    throw std::runtime_error("handler");
  };
  seen = 0;
  for (int i = 0; i < 3; ++i) guest.play.SendMessage(0, "four", 4);
  bool thrown = false;
  // Only the guest is pumped. The host is woken by hand here, so an exception from its throwing
  // error handler reaches this lambda instead of the pump.
  ASSERT_TRUE(PumpUntil({&guest}, [&] {
    try {
      host.play.HandleWake();
    } catch (const std::runtime_error&) {
      thrown = true;
    }
    return seen == 3;
  }));
  // The error handler threw, yet all three messages arrived in later passes.
  EXPECT_TRUE(thrown);
}

}  // namespace
