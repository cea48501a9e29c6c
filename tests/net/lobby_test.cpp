// The lobby between real games: three (or four) TForm1 on loopback sessions, driven by keys as
// players would: find, create, join, refuse a running game, get ready, set the level count,
// start, and leave the ready room.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "codecs/coordinator_wire.h"
#include "codecs/cp1251.h"
#include "net/dxplay.h"
#include "platform/keys.h"
#include "server/coordinator.h"
#include "tests/support/game_group.h"
#include "tests/support/sprite_list.h"
#include "world/player.h"

namespace {

using kvtest::Choose;
using kvtest::GameGroup;

void TypeKeys(GameGroup& g, int i, const std::string& keys) {
  for (char c : keys) g.Host(i).Press(c == '.' ? vk::kOemPeriod : c);
}

std::vector<std::string> Names(TForm1& f) {
  std::vector<std::string> out;
  for (int p = 0; p < f.SessionPlayerCount(); ++p) {
    out.push_back(f.PlayerSprites[p] ? f.PlayerSprites[p]->DisplayName : "(none)");
  }
  return out;
}

// Every position of the table holds the sprite of the player at that place of the list.
void ExpectAligned(TForm1& f) {
  const auto& players = f.DXPlay1->Players();
  for (std::size_t p = 0; p < f.PlayerSprites.size(); ++p) {
    if (p < players.size()) {
      ASSERT_NE(f.PlayerSprites[p], nullptr) << p;
      EXPECT_EQ(f.PlayerSprites[p]->PlayerId, players[p].ID) << p;
      EXPECT_EQ(f.PlayerSprites[p]->Number, p);
      EXPECT_EQ(f.PlayerSprites[p]->DisplayName, players[p].Name.substr(0, 8));
    } else {
      EXPECT_EQ(f.PlayerSprites[p], nullptr) << p;
    }
  }
}

// Game 0 hosts "Pond" as Ann; the others find it on the LAN and join as Bob, Cat, ...
class Lobby : public ::testing::Test {
 protected:
  void Build(int count, std::uint16_t port) {
    g = std::make_unique<GameGroup>(count, port);
    static const char* kNames[] = {"Ann", "Bob", "Cat", "Dan"};
    for (int i = 0; i < count; ++i) g->Form(i).PlayerName = kNames[i];
    g->Form(0).GameName = "Pond";
  }
  void Host() {
    Choose(*g, 0, 7);
    ASSERT_EQ(g->Form(0).Screen, "MP");
    EXPECT_EQ(g->Form(0).GamesSel, 255);
    Choose(*g, 0, 2);
    ASSERT_EQ(g->Form(0).Screen, "MP2");
    EXPECT_TRUE(g->Form(0).IsHost());
  }
  void Join(int i) {
    Choose(*g, i, 7);
    ASSERT_EQ(g->Form(i).Screen, "MP");
    ASSERT_EQ(g->Form(i).FoundGameCount(), 1u);
    EXPECT_EQ(g->Form(i).GamesTable[0], "Pond");
    Choose(*g, i, 1);
    ASSERT_EQ(g->Form(i).Screen, "MP2");
  }
  bool AllSee(int players) {
    for (int i = 0; i < g->Size(); ++i) {
      if (g->Form(i).Screen == "MP2" && g->Form(i).SessionPlayerCount() != players) return false;
    }
    return true;
  }

  std::unique_ptr<GameGroup> g;
};

TEST_F(Lobby, CreateFindJoinAndSeeEachOther) {
  Build(3, 42100);
  Host();
  Join(1);
  // The third finds the game at a typed address.
  Choose(*g, 2, 7);
  Choose(*g, 2, 6);
  ASSERT_EQ(g->Form(2).Screen, "EnterIP");
  TypeKeys(*g, 2, "127.0.0.1");  // the dot after "127" comes by itself
  ASSERT_EQ(g->Form(2).ServerIP, "127.0.0.1");
  g->Host(2).Press(vk::kReturn);
  ASSERT_EQ(g->Form(2).Screen, "MP");
  ASSERT_EQ(g->Form(2).FoundGameCount(), 1u);
  EXPECT_EQ(g->Form(2).GamesTable[0], "Pond");
  Choose(*g, 2, 1);
  ASSERT_EQ(g->Form(2).Screen, "MP2");

  ASSERT_TRUE(g->RunUntil([&] { return AllSee(3); }));
  using V = std::vector<std::string>;
  EXPECT_EQ(Names(g->Form(0)), (V{"Ann", "Bob", "Cat"}));
  EXPECT_EQ(Names(g->Form(1)), (V{"Bob", "Ann", "Cat"}));
  EXPECT_EQ(Names(g->Form(2)), (V{"Cat", "Ann", "Bob"}));
  for (int i = 0; i < 3; ++i) {
    ExpectAligned(g->Form(i));
    EXPECT_EQ(g->Form(i).SinglePlayer, 0);
    EXPECT_EQ(g->Form(i).LevelCountText, "5") << i;
  }
  EXPECT_FALSE(g->Form(1).IsHost());
  EXPECT_FALSE(g->Form(2).IsHost());
}

TEST_F(Lobby, ReadyLevelCountAndStart) {
  Build(3, 42140);
  Host();
  Join(1);
  Join(2);
  ASSERT_TRUE(g->RunUntil([&] { return AllSee(3); }));

  // The count: only the host edits it, and only 2 to 16 are taken.
  Choose(*g, 1, 3);
  EXPECT_FALSE(g->Form(1).LevelCountEditing) << "a guest cannot edit the count";
  struct Case {
    const char* typed;
    const char* shown;
  };
  for (const Case& c : {Case{"1", "5"}, Case{"17", "5"}, Case{"2", "2"}, Case{"016", "16"}}) {
    Choose(*g, 0, 3);
    ASSERT_TRUE(g->Form(0).LevelCountEditing);
    for (int k = 0; k < 2; ++k) g->Host(0).Press(vk::kBack);
    TypeKeys(*g, 0, c.typed);
    g->Host(0).Press(vk::kReturn);
    EXPECT_FALSE(g->Form(0).LevelCountEditing);
    ASSERT_TRUE(g->RunUntil([&] {
      return g->Form(1).LevelCountText == c.shown && g->Form(2).LevelCountText == c.shown;
    })) << c.typed;
    EXPECT_EQ(g->Form(0).LevelCountText, c.shown) << c.typed;
  }
  EXPECT_EQ(g->Form(2).LevelCount, 16);

  // Ready states travel; the start waits for everybody.
  Choose(*g, 0, 2);
  Choose(*g, 1, 2);
  EXPECT_EQ(g->Form(0).MenuSel, 1) << "the host's selection moves to Start";
  ASSERT_TRUE(g->RunUntil([&] {
    return g->Form(2).PlayerSprites[1]->Ready == 1 && g->Form(2).PlayerSprites[2]->Ready == 1;
  }));
  Choose(*g, 0, 1);
  EXPECT_EQ(g->Form(0).Screen, "MP2") << "Cat is not ready";
  Choose(*g, 2, 2);
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(0).PlayerSprites[2]->Ready == 1; }));
  Choose(*g, 1, 1);
  EXPECT_EQ(g->Form(1).Screen, "MP2") << "only the host starts";
  Choose(*g, 0, 1);
  EXPECT_EQ(g->Form(0).Screen, "Game");
  ASSERT_TRUE(
      g->RunUntil([&] { return g->Form(1).Screen == "Game" && g->Form(2).Screen == "Game"; }));
  for (int i = 0; i < 3; ++i) {
    TForm1& f = g->Form(i);
    EXPECT_EQ(f.LevelNumber, 1) << i;
    EXPECT_EQ(f.BackgroundNumber, g->Form(0).BackgroundNumber) << i;
    EXPECT_EQ(f.LevelsLeft, 16) << i;
    EXPECT_TRUE(f.InMatch) << i;
    for (int p = 0; p < 3; ++p) EXPECT_EQ(f.PlayerSprites[p]->Ready, 2) << i << " " << p;
  }
}

TEST_F(Lobby, RunningGameIsRefusedWhoeverAnswersFirst) {
  Build(4, 42180);
  Host();
  Join(1);
  Join(2);
  ASSERT_TRUE(g->RunUntil([&] { return AllSee(3); }));
  for (int i = 0; i < 3; ++i) Choose(*g, i, 2);
  ASSERT_TRUE(g->RunUntil([&] {
    for (int p = 1; p < 3; ++p) {
      if (g->Form(0).PlayerSprites[p]->Ready != 1) return false;
    }
    return true;
  }));
  Choose(*g, 0, 1);
  ASSERT_TRUE(
      g->RunUntil([&] { return g->Form(1).Screen == "Game" && g->Form(2).Screen == "Game"; }));

  // The host, first in the newcomer's list after itself, is slow: another member answers.
  g->Hold(0, true);
  Choose(*g, 3, 7);
  ASSERT_EQ(g->Form(3).FoundGameCount(), 1u);
  const std::uint64_t before = g->Host(3).NowMs();
  Choose(*g, 3, 1);
  g->Hold(0, false);
  TForm1& d = g->Form(3);
  EXPECT_EQ(d.Screen, "MP");
  EXPECT_FALSE(d.SessionOpen());
  EXPECT_EQ(d.GamesTable[0], "Pond;");
  EXPECT_LT(g->Host(3).NowMs() - before, 2000u) << "the first answer ends the wait";
  for (TPlayer* p : d.PlayerSprites) EXPECT_EQ(p, nullptr);
  // The others keep their match, and the newcomer's short visit leaves no trace.
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(1).SessionPlayerCount() == 3; }));
  EXPECT_EQ(g->Form(1).Screen, "Game");
  ExpectAligned(g->Form(1));
}

TEST_F(Lobby, PlayerAndHostLeaveTheReadyRoom) {
  Build(3, 42220);
  Host();
  Join(1);
  Join(2);
  ASSERT_TRUE(g->RunUntil([&] { return AllSee(3); }));

  // Bob leaves: the others' tables close up behind him.
  g->Host(1).Press(vk::kEscape);
  EXPECT_EQ(g->Form(1).Screen, "MP");
  EXPECT_FALSE(g->Form(1).SessionOpen());
  ASSERT_TRUE(g->RunUntil([&] {
    return g->Form(0).SessionPlayerCount() == 2 && g->Form(2).SessionPlayerCount() == 2;
  }));
  EXPECT_EQ(Names(g->Form(0)), (std::vector<std::string>{"Ann", "Cat"}));
  EXPECT_EQ(Names(g->Form(2)), (std::vector<std::string>{"Cat", "Ann"}));
  ExpectAligned(g->Form(0));
  ExpectAligned(g->Form(2));

  // Bob comes back; then the host leaves, and the one who becomes host runs the room.
  Choose(*g, 1, 5);  // search again
  ASSERT_EQ(g->Form(1).FoundGameCount(), 1u);
  Choose(*g, 1, 1);
  ASSERT_EQ(g->Form(1).Screen, "MP2");
  ASSERT_TRUE(g->RunUntil([&] { return AllSee(3); }));
  g->Host(0).Press(vk::kEscape);
  ASSERT_TRUE(g->RunUntil([&] {
    return g->Form(1).SessionPlayerCount() == 2 && g->Form(2).SessionPlayerCount() == 2 &&
           (g->Form(1).IsHost() || g->Form(2).IsHost());
  }));
  const int host = g->Form(1).IsHost() ? 1 : 2;
  const int guest = 3 - host;
  EXPECT_FALSE(g->Form(guest).IsHost());
  Choose(*g, host, 3);
  ASSERT_TRUE(g->Form(host).LevelCountEditing);
  g->Host(host).Press(vk::kBack);
  TypeKeys(*g, host, "3");
  g->Host(host).Press(vk::kReturn);
  Choose(*g, host, 2);
  Choose(*g, guest, 2);
  ASSERT_TRUE(g->RunUntil([&] {
    return g->Form(host).PlayerSprites[1]->Ready == 1 && g->Form(guest).LevelCountText == "3";
  }));
  Choose(*g, host, 1);
  EXPECT_EQ(g->Form(host).Screen, "Game");
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(guest).Screen == "Game"; }));
  EXPECT_EQ(g->Form(guest).LevelsLeft, 3);
  EXPECT_EQ(g->Form(guest).BackgroundNumber, g->Form(host).BackgroundNumber);
}

TEST_F(Lobby, MissingNamesAndNoGamesGiveHints) {
  Build(1, 42260);
  TForm1& f = g->Form(0);
  Choose(*g, 0, 7);
  EXPECT_EQ(f.GamesSel, 255);
  Choose(*g, 0, 1);
  EXPECT_EQ(f.HintIndex, 9);
  f.GameName.clear();
  Choose(*g, 0, 2);
  EXPECT_EQ(f.HintIndex, 10);
  EXPECT_EQ(f.Screen, "MP");
  // A count in the settings that is not a number stops the creation with the parser's error.
  f.GameName = "Pond";
  f.LevelCountText = "x";
  Choose(*g, 0, 2);
  EXPECT_EQ(f.Screen, "MP");
  EXPECT_FALSE(f.SessionOpen());
  ASSERT_FALSE(g->Host(0).Messages().empty());
  EXPECT_EQ(g->Host(0).Messages().back(), "'x' is not a valid integer value");
}

TEST(LobbySearch, AFailedSearchLeavesAWholeGamesScreenWithNoGames) {
  kvtest::Game game(1, true, [](FormOptions& o) { o.session_provider = 99; });
  TForm1& f = *game.form;
  f.MenuSel = 7;
  game.host.Press(vk::kReturn);
  EXPECT_EQ(f.Screen, "MP");
  EXPECT_EQ(f.GamesSel, 255);
  EXPECT_EQ(f.FoundGameCount(), 0u);
  ASSERT_EQ(game.host.Messages().size(), 1u);
  EXPECT_EQ(game.host.Messages()[0], "Provider '?' not found");
  EXPECT_NE(f.LobbyBack, nullptr);
  for (int slot = 1; slot <= 7; ++slot) EXPECT_NE(f.MenuButtons[slot], nullptr) << slot;
  // Joining finds nothing to join.
  f.MenuSel = 1;
  game.host.Press(vk::kReturn);
  EXPECT_EQ(f.HintIndex, 9);
}

TEST_F(Lobby, CloseRequestOnTheLobbyLeavesAWholeMainMenuAndItsQuestion) {
  Build(2, 42290);
  kvtest::Game fresh;
  fresh.host.CloseRequest();
  const auto expected = kvtest::SpriteList(*fresh.form);
  auto unlit = [](std::vector<std::string> v) {
    for (auto& line : v) {
      if (line.ends_with(" lit")) line.resize(line.size() - 4);
    }
    std::sort(v.begin(), v.end());
    return v;
  };
  Host();
  struct Case {
    const char* screen;
    std::function<void()> go;
  };
  const Case cases[] = {
      {"MP", [&] { Choose(*g, 1, 7); }},
      {"EnterIP", [&] { Choose(*g, 1, 7), Choose(*g, 1, 6); }},
      {"MP2", [&] { Choose(*g, 1, 7), Choose(*g, 1, 1); }},
  };
  for (const Case& c : cases) {
    c.go();
    TForm1& f = g->Form(1);
    ASSERT_EQ(f.Screen, c.screen);
    g->Host(1).CloseRequest();
    g->Host(1).CloseRequest();  // the desktop may ask twice for one click
    EXPECT_EQ(f.Screen, "Exit?") << c.screen;
    EXPECT_FALSE(f.SessionOpen()) << c.screen;
    g->Advance(32);
    EXPECT_EQ(unlit(kvtest::SpriteList(f)), unlit(expected)) << c.screen;
    g->Host(1).Press(vk::kEscape);
    ASSERT_EQ(f.Screen, "Menu");
  }
  // The host saw its guest come and go.
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(0).SessionPlayerCount() == 1; }));
}

}  // namespace

// Internet games on the games screen: after the network's, marked, nine at most in all, and the
// row picked is the game joined even when a game of the network has the same name.
TEST(LobbyInternet, InternetGamesFollowTheNetworksAndTheRowPickedIsJoined) {
  coordinator::Coordinator server({});
  ASSERT_TRUE(server.Bind("127.0.0.1", 0));
  std::thread serving([&] { server.Run(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port());
  auto fetch = [&](const std::string& address) {
    httplib::Client client("127.0.0.1", server.Port());
    const auto res = client.Get(address.substr(url.size()));
    return res && res->status == 200 ? res->body : std::string();
  };
  // Games the coordinator lists beyond what the table can hold.
  std::vector<coordinator_wire::ListedGame> others(10);
  for (std::size_t i = 0; i < others.size(); ++i) {
    others[i].session = 0x100 + i;
    others[i].instance.fill(static_cast<std::uint8_t>(0x80 + i));
    others[i].name = "Lake" + std::to_string(i);
    others[i].limit = 6;
  }
  {
    GameGroup g(3, 42600);
    const char* names[] = {"Ann", "Bob", "Cat"};
    for (int i = 0; i < 3; ++i) {
      g.Form(i).PlayerName = names[i];
      g.Form(i).GameName = "Pond";
    }
    // Ann's game is listed by the coordinator; Cat's, of the same name, is on Bob's network.
    g.Form(0).Options.session_port = 42620;
    g.Form(0).DXPlay1->CoordinatorUrl = url;
    g.Form(0).DXPlay1->HttpGet = fetch;
    g.Form(1).DXPlay1->CoordinatorUrl = url;
    std::string asked;
    g.Form(1).DXPlay1->HttpGet = [&](const std::string& address) {
      asked = address;
      return fetch(address) + coordinator_wire::FormatGameList(others);
    };
    for (int host : {0, 2}) {
      Choose(g, host, 7);
      Choose(g, host, 2);
      ASSERT_EQ(g.Form(host).Screen, "MP2");
    }
    ASSERT_TRUE(g.RunUntil([&] { return server.Stats().sessions == 1; }));

    TForm1& bob = g.Form(1);
    Choose(g, 1, 7);
    ASSERT_EQ(bob.FoundGameCount(), 9u);
    EXPECT_NE(asked.find("&name=506f6e64"), std::string::npos) << "the name Bob typed goes first";
    EXPECT_EQ(bob.GamesTable[0], "Pond");
    EXPECT_FALSE(bob.GamesInternet[0]);
    EXPECT_EQ(bob.GamesTable[1], "Pond");
    for (int row = 1; row < 9; ++row) EXPECT_TRUE(bob.GamesInternet[row]) << row;
    EXPECT_EQ(bob.GamesTable[8], "Lake6");

    bob.GamesSel = 1;
    Choose(g, 1, 1);
    ASSERT_EQ(bob.Screen, "MP2");
    ASSERT_TRUE(g.RunUntil([&] { return g.Form(0).SessionPlayerCount() == 2; }));
    EXPECT_EQ(Names(bob), (std::vector<std::string>{"Bob", "Ann"}));
    EXPECT_EQ(g.Form(2).SessionPlayerCount(), 1);
  }
  server.Stop();
  serving.join();
}

// A coordinator of another version of the game: its games are listed and marked, and picking one
// gives a hint instead of an error box.
TEST(LobbyInternet, AGameOfAnotherVersionIsListedMarkedAndJoiningItGivesAHint) {
  std::vector<coordinator_wire::ListedGame> listed(2);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    listed[i].session = 0x100 + i;
    listed[i].instance.fill(static_cast<std::uint8_t>(0x80 + i));
    listed[i].name = i == 0 ? "Lake" : "Future";
    listed[i].limit = 6;
  }
  listed[1].version = wire_version::kCurrent + 1;
  GameGroup g(1, 42640);
  TForm1& f = g.Form(0);
  f.PlayerName = "Bob";
  f.DXPlay1->CoordinatorUrl = "http://127.0.0.1:1";
  f.DXPlay1->HttpGet = [&](const std::string&) { return coordinator_wire::FormatGameList(listed); };
  Choose(g, 0, 7);
  ASSERT_EQ(f.FoundGameCount(), 2u);
  EXPECT_EQ(f.GamesTable[1], "Future");
  EXPECT_FALSE(f.GamesOtherVersion[0]);
  EXPECT_TRUE(f.GamesOtherVersion[1]);
  f.GamesSel = 1;
  Choose(g, 0, 1);
  EXPECT_EQ(f.HintIndex, 12);
  EXPECT_EQ(f.Screen, "MP");
  EXPECT_FALSE(f.SessionOpen());
  EXPECT_TRUE(g.Host(0).Messages().empty());
}
