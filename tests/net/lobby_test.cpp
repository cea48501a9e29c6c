// The lobby between real games: three (or four) TForm1 on loopback sessions, driven by keys as
// players would: find, create, join, refuse a running game, get ready, set the level count,
// start, and leave the ready room.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "codecs/coordinator_wire.h"
#include "codecs/cp1251.h"
#include "codecs/game_message.h"
#include "net/dxplay.h"
#include "platform/keys.h"
#include "server/coordinator.h"
#include "tests/support/free_port.h"
#include "tests/support/game_group.h"
#include "tests/support/sprite_list.h"
#include "world/fish.h"
#include "world/objects.h"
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
  // `offset`: where this test's ports start among those of the process.
  void Build(int count, int offset) {
    g = std::make_unique<GameGroup>(count, kvtest::OwnPort(offset));
    static const char* kNames[] = {"Ann", "Bob", "Cat", "Dan"};
    heard_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      g->Form(i).PlayerName = kNames[i];
      // Each game notes who told it the level count, then handles the message as ever.
      auto handle = g->Form(i).DXPlay1->OnMessage;
      g->Form(i).DXPlay1->OnMessage =
          [this, i, handle](const TDXPlayPlayer& from, const std::uint8_t* data, std::size_t size) {
            if (size == 5 && data[0] == 24) ++heard_[static_cast<std::size_t>(i)][from.ID];
            handle(from, data, size);
          };
    }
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
  // Joins, and waits until everybody in the room has heard the host's answer to the newcomer's
  // hello (the host tells the whole room its level count): an answer still on its way would
  // later put back the count the host had then over a newer one.
  void Join(int i) {
    std::vector<int> room;
    for (int j = 0; j < g->Size(); ++j) {
      if (g->Form(j).Screen == "MP2") room.push_back(j);
    }
    const auto before = heard_;
    ASSERT_TRUE(kvtest::FindGames(*g, i));
    EXPECT_EQ(g->Form(i).GamesTable[0], "Pond");
    Choose(*g, i, 1);
    ASSERT_EQ(g->Form(i).Screen, "MP2");
    room.push_back(i);
    ASSERT_TRUE(g->RunUntil([&] {
      for (int k : room) {
        if (k == i || !g->Form(k).IsHost()) continue;
        const std::uint32_t member = g->Form(k).DXPlay1->LocalPlayer().ID;
        for (int j : room) {
          auto& now = heard_[static_cast<std::size_t>(j)];
          const auto& then = before[static_cast<std::size_t>(j)];
          const int was = then.count(member) ? then.at(member) : 0;
          if (j != k && now[member] <= was) return false;
        }
      }
      return true;
    }));
  }
  bool AllSee(int players) {
    for (int i = 0; i < g->Size(); ++i) {
      if (g->Form(i).Screen == "MP2" && g->Form(i).SessionPlayerCount() != players) return false;
    }
    return true;
  }

  std::unique_ptr<GameGroup> g;
  // Per game, how many level counts each player has sent it (only a host sends any).
  std::vector<std::map<std::uint32_t, int>> heard_;
};

TEST_F(Lobby, CreateFindJoinAndSeeEachOther) {
  Build(3, 0);
  Host();
  ASSERT_NO_FATAL_FAILURE(Join(1));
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
  Build(3, 40);
  Host();
  ASSERT_NO_FATAL_FAILURE(Join(1));
  ASSERT_NO_FATAL_FAILURE(Join(2));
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
  Build(4, 80);
  Host();
  ASSERT_NO_FATAL_FAILURE(Join(1));
  ASSERT_NO_FATAL_FAILURE(Join(2));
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
  ASSERT_TRUE(kvtest::FindGames(*g, 3));
  const std::uint64_t before = g->Host(3).NowMs();
  Choose(*g, 3, 1);
  g->Hold(0, false);
  TForm1& d = g->Form(3);
  EXPECT_EQ(d.Screen, "MP");
  EXPECT_FALSE(d.SessionOpen());
  EXPECT_EQ(d.GamesTable[0], "Pond;");
  EXPECT_LT(g->Host(3).NowMs() - before, static_cast<std::uint64_t>(GameGroup::kJoinWaitMs))
      << "the first answer ends the wait";
  for (TPlayer* p : d.PlayerSprites) EXPECT_EQ(p, nullptr);
  // The others keep their match, and the newcomer's short visit leaves no trace.
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(1).SessionPlayerCount() == 3; }));
  EXPECT_EQ(g->Form(1).Screen, "Game");
  ExpectAligned(g->Form(1));
}

TEST_F(Lobby, PlayerAndHostLeaveTheReadyRoom) {
  Build(3, 120);
  Host();
  ASSERT_NO_FATAL_FAILURE(Join(1));
  ASSERT_NO_FATAL_FAILURE(Join(2));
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
  ASSERT_NO_FATAL_FAILURE(Join(1));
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

// The lobby's checks at their edges, one step each: names of one character and of none, the
// row a join takes (the last game listed, and one past it), and the start a member takes only
// from a background of 1 to 3 that answers its own request.
TEST_F(Lobby, EachCheckTakesWhatIsJustInsideAndRefusesWhatIsJustOutside) {
  Build(4, 240);
  TForm1 &ann = g->Form(0), &bob = g->Form(1), &cat = g->Form(2), &dan = g->Form(3);
  // The host of game `i`'s session says `type` and `value` to it.
  auto from_host = [&](int i, std::uint8_t type, std::uint8_t value) {
    const std::uint8_t bytes[5] = {type, value, 0, 0, 0};
    g->Form(i).DXPlay1Message(TDXPlayPlayer{g->Form(i).DXPlay1->HostId(), "host"}, bytes, 5);
  };
  auto names = [&](int i, const char* game, const char* player) {
    g->Form(i).GameName = game;
    g->Form(i).PlayerName = player;
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::function<bool()> done;
  };
  // The request a background answers, as sent on a match start.
  constexpr auto kAsked = game_message::Type::kBackgroundRequest;
  const Step steps[] = {
      {"a game without a name", [&] { names(0, "", "Ann"), Choose(*g, 0, 7), Choose(*g, 0, 2); },
       [&] { return ann.Screen == "MP" && ann.HintIndex == 10; }},
      {"a game named with one letter", [&] { names(0, "P", "Ann"), Choose(*g, 0, 2); },
       [&] { return ann.Screen == "MP2"; }},
      {"a host without a name", [&] { names(3, "L", ""), Choose(*g, 3, 7), Choose(*g, 3, 2); },
       [&] { return dan.Screen == "MP" && dan.HintIndex == 10; }},
      {"a host named with one letter", [&] { names(3, "L", "D"), Choose(*g, 3, 2); },
       [&] { return dan.Screen == "MP2"; }},
      {"a joiner without a name", [&] { names(1, "", ""), kvtest::FindGames(*g, 1, 2); },
       [&] { return bob.FoundGameCount() == 2; }},
      {"... joins nothing", [&] { bob.HintIndex = 1, Choose(*g, 1, 1); },
       [&] {
         return bob.Screen == "MP" && bob.HintIndex == 9 && !bob.SessionOpen() &&
                g->Host(1).Messages().empty();
       }},
      {"a row one past the last game listed", [&] { names(1, "", "B"), bob.GamesSel = 2; },
       [] { return true; }},
      {"... joins nothing", [&] { bob.HintIndex = 1, Choose(*g, 1, 1); },
       [&] {
         return bob.Screen == "MP" && bob.HintIndex == 9 && !bob.SessionOpen() &&
                g->Host(1).Messages().empty();
       }},
      {"the last row listed", [&] { bob.GamesSel = 1, Choose(*g, 1, 1); },
       [&] { return bob.Screen == "MP2" && bob.DXPlay1->SessionName() == bob.GamesTable[1]; }},
      {"another member of Ann's game", [&] { names(2, "", "C"), kvtest::FindGames(*g, 2, 2); },
       [&] { return cat.FoundGameCount() == 2; }},
      {"... joins it", [&] { cat.GamesSel = cat.GamesTable[0] == "P" ? 0 : 1, Choose(*g, 2, 1); },
       [&] { return cat.Screen == "MP2" && cat.DXPlay1->SessionName() == "P"; }},
      {"a background nobody asked for", [&] { from_host(2, 20, 1); },
       [&] { return cat.Screen == "MP2"; }},
      {"background 0", [&] { cat.LastSentType = kAsked, from_host(2, 20, 0); },
       [&] { return cat.Screen == "MP2"; }},
      {"background 4", [&] { cat.LastSentType = kAsked, from_host(2, 20, 4); },
       [&] { return cat.Screen == "MP2"; }},
      {"background 1", [&] { cat.LastSentType = kAsked, from_host(2, 20, 1); },
       [&] { return cat.Screen == "Game" && cat.BackgroundNumber == 1; }},
      {"background 3", [&] { bob.LastSentType = kAsked, from_host(1, 20, 3); },
       [&] { return bob.Screen == "Game" && bob.BackgroundNumber == 3; }},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_TRUE(step.done()) << step.what;
  }
}

TEST_F(Lobby, MissingNamesAndNoGamesGiveHints) {
  Build(1, 160);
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
  Build(2, 190);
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
      {"MP2", [&] { kvtest::FindGames(*g, 1), Choose(*g, 1, 1); }},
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

// The row of game i's table that shows `name` (with or without the ";" of a running game).
int RowOf(TForm1& f, const std::string& name) {
  for (std::size_t r = 0; r < f.FoundGameCount() && r < f.GamesTable.size(); ++r) {
    if (f.GamesTable[r] == name || f.GamesTable[r] == name + ";") return static_cast<int>(r);
  }
  return -1;
}

// Game i, on the games screen, searches again as a player would until `name` is listed.
bool SearchUntilListed(GameGroup& g, int i, const std::string& name) {
  for (int tries = 0; tries < 30 && RowOf(g.Form(i), name) < 0; ++tries) {
    g.Advance(100);
    Choose(g, i, 5);
  }
  return RowOf(g.Form(i), name) >= 0;
}

// What game i's ready room showed in its last frame: each player's name with its state.
std::map<std::string, std::string> ReadyShown(GameGroup& g, int i) {
  std::map<int, std::string> names, states;
  for (const auto& t : g.Host(i).FrameTexts()) {
    if (t.x == 320 && t.y >= 210) names[t.y] = t.text;
    if (t.x == 640 && t.y >= 210) states[t.y] = t.text;
  }
  std::map<std::string, std::string> out;
  for (const auto& [y, name] : names) out[name] = states[y];
  return out;
}

TEST_F(Lobby, TwoPlayersJoiningAtOnceKeepTheCount) {
  Build(3, 220);
  g->Form(0).LevelCountText = "3";
  Host();
  ASSERT_TRUE(kvtest::FindGames(*g, 1));
  ASSERT_TRUE(kvtest::FindGames(*g, 2));
  // Nobody answers either while both wait, so each wait ends by its time.
  g->Form(1).Options.join_wait_ms = g->Form(2).Options.join_wait_ms = 3000;
  // The host is slow to answer: Cat asks to join while Bob still waits for his answer.
  g->Hold(0, true);
  g->AtWait(1, [&] { Choose(*g, 2, 1); });
  Choose(*g, 1, 1);
  g->Hold(0, false);
  ASSERT_EQ(g->Form(1).Screen, "MP2");
  ASSERT_EQ(g->Form(2).Screen, "MP2");
  ASSERT_TRUE(g->RunUntil([&] { return AllSee(3); }));
  g->Advance(500);  // every answer has come
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g->Form(i).LevelCountText, "3") << i;
    EXPECT_EQ(g->Form(i).LevelCount, 3) << i;
  }
}

TEST_F(Lobby, AGuestCannotSetTheCountEvenWithTheFieldLeftOpen) {
  Build(2, 250);
  Host();
  // Bob hosts a game of his own, opens its count, and goes back to the games screen with it open.
  g->Form(1).GameName = "Lake";
  Choose(*g, 1, 7);
  Choose(*g, 1, 2);
  ASSERT_EQ(g->Form(1).Screen, "MP2");
  Choose(*g, 1, 3);
  ASSERT_TRUE(g->Form(1).LevelCountEditing);
  Choose(*g, 1, 4);
  ASSERT_EQ(g->Form(1).Screen, "MP");
  EXPECT_FALSE(g->Form(1).LevelCountEditing);
  ASSERT_TRUE(SearchUntilListed(*g, 1, "Pond"));
  // He joins Ann's game, where his clicks on the count open nothing and send nothing.
  g->Form(1).GamesSel = static_cast<std::uint8_t>(RowOf(g->Form(1), "Pond"));
  Choose(*g, 1, 1);
  ASSERT_EQ(g->Form(1).Screen, "MP2");
  ASSERT_TRUE(g->RunUntil([&] { return AllSee(2); }));
  Choose(*g, 1, 3);
  EXPECT_FALSE(g->Form(1).LevelCountEditing);
  g->Form(1).LevelCountEditing = true;  // a field left open by whatever way
  g->Form(1).LevelCountInput = "9";
  Choose(*g, 1, 3);
  EXPECT_FALSE(g->Form(1).LevelCountEditing);
  g->Advance(500);
  EXPECT_EQ(g->Form(0).LevelCountText, "5");
  EXPECT_EQ(g->Form(1).LevelCountText, "5");
}

TEST_F(Lobby, ANewcomerSeesTheReadyStatesOfThoseBeforeIt) {
  Build(3, 280);
  Host();
  Join(1);
  Choose(*g, 1, 2);
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(0).PlayerSprites[1]->Ready == 1; }));
  Join(2);
  using Shown = std::map<std::string, std::string>;
  const Shown expected = {{"Ann", "Не Готов"}, {"Bob", "  Готов"}, {"Cat", "Не Готов"}};
  ASSERT_TRUE(g->RunUntil([&] { return ReadyShown(*g, 2) == expected; }, 1500))
      << ::testing::PrintToString(ReadyShown(*g, 2));
}

TEST_F(Lobby, SessionLostDuringTheJoinWaitLeavesAGamesScreenToSearchAndJoinFrom) {
  Build(2, 310);
  Host();
  ASSERT_TRUE(kvtest::FindGames(*g, 1));
  TForm1& bob = g->Form(1);
  // While Bob waits for an answer, the host, slow to read, drops him for all he sends.
  g->Hold(0, true);
  g->AtWait(1, [&] { kvtest::FloodSession(bob); });
  Choose(*g, 1, 1);
  g->Hold(0, false);
  ASSERT_EQ(bob.Screen, "MP");
  EXPECT_FALSE(bob.SessionOpen());
  EXPECT_NE(std::find(bob.Notices.begin(), bob.Notices.end(), "Session Lost!"), bob.Notices.end());
  while (!bob.Notices.empty()) g->Host(1).Press(vk::kReturn);  // the messages go, one a key
  // A search and a join work from here.
  ASSERT_TRUE(SearchUntilListed(*g, 1, "Pond"));
  EXPECT_TRUE(g->Host(1).Messages().empty()) << g->Host(1).Messages().front();
  Choose(*g, 1, 1);
  ASSERT_EQ(bob.Screen, "MP2");
  ASSERT_TRUE(g->RunUntil([&] { return AllSee(2); }));
}

TEST_F(Lobby, ARefusedJoinLeavesRowsThatJoinTheGamesTheyNameAndNobodyListsIt) {
  Build(4, 340);
  // Cat's "Dam", Ann's "Pond" (whose match runs) and Bob's "Lake"; Dan looks for a game.
  g->Form(2).GameName = "Dam";
  g->Form(1).GameName = "Lake";
  for (int i : {2, 0, 1}) {
    Choose(*g, i, 7);
    Choose(*g, i, 2);
    ASSERT_EQ(g->Form(i).Screen, "MP2") << i;
  }
  Choose(*g, 0, 2);
  Choose(*g, 0, 1);
  ASSERT_TRUE(g->Form(0).InMatch);
  int added = 0;
  auto on_add = g->Form(0).DXPlay1->OnAddPlayer;
  g->Form(0).DXPlay1->OnAddPlayer = [&](const TDXPlayPlayer& p) {
    ++added;
    on_add(p);
  };
  TForm1& dan = g->Form(3);
  ASSERT_TRUE(kvtest::FindGames(*g, 3, 3));
  // "Dam" closes after Dan's search: the next search lists one game fewer.
  g->Host(2).Press(vk::kEscape);
  dan.GamesSel = static_cast<std::uint8_t>(RowOf(dan, "Pond"));
  Choose(*g, 3, 1);
  ASSERT_EQ(dan.Screen, "MP");
  EXPECT_FALSE(dan.SessionOpen());
  EXPECT_TRUE(g->Host(3).Messages().empty());
  EXPECT_LE(dan.FoundGameCount(), 2u) << "Dam is gone";
  // Every row names the game it joins, the refused one marked running, after this search and
  // the next ones too.
  auto rows_name_their_games = [&] {
    const auto& listed = dan.DXPlay1->Sessions();
    for (std::size_t r = 0; r < dan.FoundGameCount(); ++r) {
      const std::string& shown = dan.GamesTable[r];
      EXPECT_EQ(shown.substr(0, shown.find(';')), listed[r].Name) << r;
      EXPECT_EQ(shown.back() == ';', listed[r].Name == "Pond") << r;
    }
  };
  rows_name_their_games();
  ASSERT_TRUE(SearchUntilListed(*g, 3, "Lake"));
  rows_name_their_games();
  g->Advance(500);
  EXPECT_EQ(added, 0) << "the refused joiner was listed";
  EXPECT_EQ(g->Form(0).SessionPlayerCount(), 1);
  // The row that shows "Lake" joins Lake.
  dan.GamesSel = static_cast<std::uint8_t>(RowOf(dan, "Lake"));
  Choose(*g, 3, 1);
  ASSERT_EQ(dan.Screen, "MP2");
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(1).SessionPlayerCount() == 2; }));
  EXPECT_EQ(Names(g->Form(1)), (std::vector<std::string>{"Bob", "Dan"}));
}

TEST_F(Lobby, EnterIpReopenedGoesOnFromTheAddressItShows) {
  Build(1, 370);
  TForm1& f = g->Form(0);
  Choose(*g, 0, 7);
  ASSERT_EQ(f.Screen, "MP");
  struct Case {
    const char* typed;
    const char* then;  // after Escape and "По адресу IP" again; "<" is Backspace
    const char* shown;
  };
  const Case cases[] = {
      {"10.0.0.1", "234", "10.0.0.123"},  // the last group takes three digits, and no more
      {"10.1", "<<5", "10.5"},            // a group emptied by Backspace counts as full
  };
  for (const Case& c : cases) {
    f.ServerIP.clear();
    f.IpDots = f.IpDigits = 0;
    Choose(*g, 0, 6);
    ASSERT_EQ(f.Screen, "EnterIP");
    TypeKeys(*g, 0, c.typed);
    g->Host(0).Press(vk::kEscape);
    ASSERT_EQ(f.Screen, "MP");
    Choose(*g, 0, 6);
    EXPECT_EQ(f.ServerIP, c.typed);
    for (const char* k = c.then; *k; ++k) g->Host(0).Press(*k == '<' ? vk::kBack : *k);
    EXPECT_EQ(f.ServerIP, c.shown) << c.typed << " then " << c.then;
    g->Host(0).Press(vk::kEscape);
  }
}

TEST_F(Lobby, AConfigHoldingTheCountZeroHealsWhenAGameIsCreated) {
  Build(2, 400);
  TForm1& ann = g->Form(0);
  ann.LevelCountText = "0";
  ann.SaveSettings();
  ann.LoadSettings();
  ASSERT_EQ(ann.LevelCountText, "0");
  Host();
  EXPECT_EQ(ann.LevelCount, 5);
  EXPECT_EQ(ann.LevelCountText, "5");
  Join(1);
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(1).LevelCount == 5; }));
  ann.SaveSettings();
  ann.LoadSettings();
  EXPECT_EQ(ann.LevelCountText, "5");
}

// A departure closes up the player list, and every index into it follows: the table of
// sprites, each sprite's number and its hook's owner, this peer's own index, and the catcher of
// everything hanging from a hook; what the leaver held drops free. The session lists this peer
// first, but the table takes the list in any order: here this peer is third of four.
TEST(Departure, EveryIndexIntoThePlayerListFollowsItAsItClosesUp) {
  kvtest::Game game;
  TForm1& f = *game.form;
  f.StartGame();
  game.Frames(2000 / 16 + 1);  // past the level's opening pause
  TPlayer* me = f.PlayerSprites[0];
  TPlayer* ann = f.Engine().Spawn<TPlayer>(f, 0, "Ann");
  TPlayer* bob = f.Engine().Spawn<TPlayer>(f, 1, "Bob");
  TPlayer* dan = f.Engine().Spawn<TPlayer>(f, 3, "Dan");
  f.PlayerSprites = {ann, bob, me, dan, nullptr, nullptr};
  me->Number = 2;
  me->Hook->Owner = 2;
  f.LocalIndex = 2;
  auto hooked = [&](auto* sprite, int by) {
    sprite->Hooked = true;
    sprite->Catcher = static_cast<std::uint8_t>(by);
    return sprite;
  };
  TFish* anns = hooked(TFish::Create(f, 0, 0, 1, 0), 0);
  TFish* bobs = hooked(TFish::Create(f, 0, 0, 2, 0), 1);
  TFish* mine = hooked(TFish::Create(f, 0, 0, 3, 0), 2);
  TObjcts* dans = hooked(TObjcts::Create(f, 0, 0, 1, 0), 3);

  f.RemovePlayerAt(1);  // Bob leaves
  EXPECT_EQ(f.PlayerSprites, (std::array<TPlayer*, 6>{ann, me, dan, nullptr, nullptr, nullptr}));
  EXPECT_TRUE(bob->Dying());
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(f.PlayerSprites[p]->Number, p);
    EXPECT_EQ(f.PlayerSprites[p]->Hook->Owner, p);
  }
  EXPECT_EQ(f.LocalIndex, 1);
  EXPECT_TRUE(anns->Hooked && anns->Catcher == 0) << "a catch before the leaver stays";
  EXPECT_FALSE(bobs->Hooked) << "the leaver's catch drops free";
  EXPECT_TRUE(mine->Hooked && mine->Catcher == 1);
  EXPECT_TRUE(dans->Hooked && dans->Catcher == 2);
  // This peer still steers its own boat, and only its own.
  const int x = me->X, ann_x = ann->X, dan_x = dan->X;
  game.host.HoldKey(vk::kRight, true);
  game.Frames(5);
  EXPECT_GT(me->X, x);
  EXPECT_EQ(ann->X, ann_x);
  EXPECT_EQ(dan->X, dan_x);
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
    GameGroup g(3, kvtest::OwnPort(500));
    const char* names[] = {"Ann", "Bob", "Cat"};
    for (int i = 0; i < 3; ++i) {
      g.Form(i).PlayerName = names[i];
      g.Form(i).GameName = "Pond";
    }
    // Ann's game is listed by the coordinator; Cat's, of the same name, is on Bob's network.
    g.Form(0).Options.session_port = kvtest::OwnPort(520);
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
    ASSERT_TRUE(kvtest::FindGames(g, 1, 9));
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
