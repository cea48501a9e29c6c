// A match between real games: three TForm1 on loopback sessions play from the first level to
// the final standings. Spawns are mirrored, catches counted once, positions applied, level and
// match ends followed by every peer, and players (the host too) may leave on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "engine/image_list.h"
#include "engine/sprite.h"
#include "net/dxplay.h"
#include "platform/keys.h"
#include "tests/support/free_port.h"
#include "tests/support/game_group.h"
#include "world/fish.h"
#include "world/level.h"
#include "world/objects.h"
#include "world/player.h"

namespace {

using kvtest::Choose;
using kvtest::GameGroup;

TPlayer& Local(TForm1& f) { return *f.PlayerSprites[f.LocalIndex]; }

// The sprite of game `whose` player as game `in` sees it.
TPlayer* SpriteOf(GameGroup& g, int in, int whose) {
  const int p = g.Form(in).PlayerPosition(g.Form(whose).DXPlay1->LocalPlayer().ID);
  return p < 0 ? nullptr : g.Form(in).PlayerSprites[p];
}

TFish* FishById(TForm1& f, int id) {
  for (int i = 1; i <= f.FishCount; ++i) {
    if (f.FishTable[i] && f.FishTable[i]->NetId == id) return f.FishTable[i];
  }
  return nullptr;
}

// Sends bytes from one game to the others as its own message.
void SendRaw(TForm1& from, std::initializer_list<std::uint8_t> bytes) {
  const std::vector<std::uint8_t> data(bytes);
  from.DXPlay1->SendMessage(0, data.data(), data.size());
}

// Ann hosts "Pond"; Bob and Cat join; all get ready and Ann starts a match of `levels` levels.
class Match : public ::testing::Test {
 protected:
  void Start(std::uint16_t port, int levels, int players = 3) {
    g = std::make_unique<GameGroup>(players, port);
    static const char* kNames[] = {"Ann", "Bob", "Cat"};
    for (int i = 0; i < players; ++i) g->Form(i).PlayerName = kNames[i];
    g->Form(0).GameName = "Pond";
    g->Form(0).LevelCountText = std::to_string(levels);
    Choose(*g, 0, 7);
    Choose(*g, 0, 2);
    ASSERT_EQ(g->Form(0).Screen, "MP2");
    for (int i = 1; i < players; ++i) {
      Choose(*g, i, 7);
      Choose(*g, i, 1);
      ASSERT_EQ(g->Form(i).Screen, "MP2");
    }
    for (int i = 0; i < players; ++i) Choose(*g, i, 2);
    ASSERT_TRUE(g->RunUntil([&] {
      for (int p = 1; p < players; ++p) {
        if (!g->Form(0).PlayerSprites[p] || g->Form(0).PlayerSprites[p]->Ready != 1) return false;
      }
      return true;
    }));
    Choose(*g, 0, 1);
    ASSERT_TRUE(g->RunUntil([&] { return AllIn("Game") && !g->Form(0).LevelIntro; }));
    ASSERT_TRUE(g->RunUntil([&] {
      for (int i = 0; i < g->Size(); ++i) {
        if (g->Form(i).LevelIntro) return false;
      }
      return true;
    }));
  }
  bool AllIn(const char* screen) {
    for (int i = 0; i < g->Size(); ++i) {
      if (g->Form(i).Screen != screen) return false;
    }
    return true;
  }
  // Has the host make a fish of `kind` and waits until every peer has it.
  int HostFish(int kind) {
    TForm1& host = g->Form(0);
    TFish* fish = TFish::Create(host, 0, 0, kind, 0);
    for (int k = 1; k <= 10; ++k) {
      if (!host.FishTable[k]) {
        host.FishTable[k] = fish;
        break;
      }
    }
    const int id = fish->NetId;
    EXPECT_TRUE(g->RunUntil([&] {
      for (int i = 1; i < g->Size(); ++i) {
        if (!FishById(g->Form(i), id)) return false;
      }
      return true;
    }));
    return id;
  }
  // Puts game i's copy of the fish right above its own hook at depth, which is then reeled in.
  void HookOnPeer(int i, int id) {
    TForm1& f = g->Form(i);
    TPlayer& me = Local(f);
    me.Hook->Y = 400;
    me.Hook->Pulling = true;
    me.Reeling = true;
    TFish* fish = FishById(f, id);
    ASSERT_NE(fish, nullptr);
    fish->X = me.Hook->X - 10;
    fish->Y = me.Hook->Y - 5;
    fish->Speed = 100;  // stays put until the hook takes it
  }
  // No fish or object comes by itself: the host's full tables of nothing stop its spawning,
  // and their empty entries take the fish a test makes.
  void CalmWater() {
    for (int i = 0; i < g->Size(); ++i) {
      TForm1& f = g->Form(i);
      f.FishTable.fill(nullptr);
      f.ObjTable.fill(nullptr);
      f.FishCount = f.ObjCount = 0;
    }
    g->Form(0).FishCount = 10;
    g->Form(0).ObjCount = 10;
  }

  std::unique_ptr<GameGroup> g;
};

TEST_F(Match, SpawnsAreMirroredOnEveryPeer) {
  Start(42300, 3);
  ASSERT_TRUE(
      g->RunUntil([&] { return g->Form(0).FishCount >= 4 && g->Form(0).ObjCount >= 1; }, 60000));
  g->Hold(0, true);  // the host spawns no more while the others catch up
  g->Advance(200);
  TForm1& host = g->Form(0);
  for (int i = 1; i < 3; ++i) {
    TForm1& f = g->Form(i);
    EXPECT_FALSE(f.IsHost());
    for (int k = 1; k <= host.FishCount; ++k) {
      const TFish* h = host.FishTable[k];
      const TFish* m = FishById(f, h->NetId);
      ASSERT_NE(m, nullptr) << "fish " << int(h->NetId) << " on peer " << i;
      EXPECT_EQ(m->Kind, h->Kind);
      EXPECT_EQ(m->Y, h->Y);
      EXPECT_EQ(m->Speed, h->Speed);
      EXPECT_EQ(m->FromRight, h->FromRight);
    }
    for (int k = 1; k <= host.ObjCount; ++k) {
      const TObjcts* h = host.ObjTable[k];
      bool found = false;
      for (int j = 1; j <= f.ObjCount; ++j) {
        const TObjcts* m = f.ObjTable[j];
        if (m->NetId != h->NetId) continue;
        found = true;
        EXPECT_EQ(m->Kind, h->Kind);
        EXPECT_EQ(m->Speed, h->Speed);
        EXPECT_EQ(h->Kind == 5 ? m->X : m->Y, h->Kind == 5 ? h->X : h->Y);
      }
      EXPECT_TRUE(found) << "object " << int(h->NetId) << " on peer " << i;
    }
    // Live sprites only, with ids that never repeat.
    std::map<int, int> ids;
    for (int k = 1; k <= f.FishCount; ++k) ++ids[f.FishTable[k]->NetId];
    for (auto [id, n] : ids) EXPECT_EQ(n, 1) << "fish id " << id;
  }
  g->Hold(0, false);
}

TEST_F(Match, CatchIsCountedByItsCatcherAndShownHookedElsewhere) {
  Start(42340, 3);
  CalmWater();
  const int id = HostFish(2);
  HookOnPeer(1, id);
  g->Advance(16);
  TFish* on_bob = FishById(g->Form(1), id);
  ASSERT_TRUE(on_bob->Hooked);
  EXPECT_EQ(g->Form(1).CatchPopupPoints, 10);
  ASSERT_TRUE(g->RunUntil([&] {
    TFish* a = FishById(g->Form(0), id);
    TFish* c = FishById(g->Form(2), id);
    return a && c && a->Hooked && c->Hooked;
  }));
  for (int i : {0, 2}) {
    const TFish* f = FishById(g->Form(i), id);
    EXPECT_EQ(g->Form(i).PlayerSprites[f->Catcher], SpriteOf(*g, i, 1)) << i;
    EXPECT_TRUE(SpriteOf(*g, i, 1)->HasCatch) << i;
  }
  // Landed on Bob's machine: his score; the others only see it go. F5 asks everybody for
  // their score at once, without waiting for the next report.
  ASSERT_TRUE(g->RunUntil([&] { return FishById(g->Form(1), id) == nullptr; }));
  EXPECT_EQ(Local(g->Form(1)).PlainScore(), 10);
  g->Form(0).Timer5.SetEnabled(false);
  g->Form(1).Timer5.SetEnabled(false);
  g->Host(0).Press(vk::kF5);
  EXPECT_TRUE(g->Form(0).StandingsChanged);
  ASSERT_TRUE(g->RunUntil([&] { return SpriteOf(*g, 0, 1)->PlainScore() == 10; }, 500));
  ASSERT_TRUE(g->RunUntil([&] {
    return SpriteOf(*g, 0, 1)->PlainScore() == 10 && SpriteOf(*g, 2, 1)->PlainScore() == 10;
  }));
  EXPECT_EQ(Local(g->Form(0)).PlainScore(), 0);
  EXPECT_EQ(Local(g->Form(2)).PlainScore(), 0);
}

TEST_F(Match, OneFishHookedOnTwoPeersAtOnceGoesToOneOfThem) {
  Start(42380, 3);
  CalmWater();
  const int id = HostFish(3);
  HookOnPeer(1, id);
  HookOnPeer(2, id);
  // Both take it in the same frame, neither knowing of the other's catch: one frame each,
  // with no message handled in between.
  g->Form(1).DXTimer1Timer(1);
  g->Form(2).DXTimer1Timer(1);
  ASSERT_TRUE(FishById(g->Form(1), id)->Hooked);
  ASSERT_TRUE(FishById(g->Form(2), id)->Hooked);
  // Both hold their hooks still, so nobody lands it before every peer has decided.
  g->Host(1).HoldKey(vk::kDown, true);
  g->Host(2).HoldKey(vk::kDown, true);
  const std::uint32_t bob = g->Form(1).DXPlay1->LocalPlayer().ID;
  const std::uint32_t cat = g->Form(2).DXPlay1->LocalPlayer().ID;
  const int winner = bob < cat ? 1 : 2, loser = 3 - winner;
  ASSERT_TRUE(g->RunUntil([&] {
    for (int i = 0; i < 3; ++i) {
      const TFish* f = FishById(g->Form(i), id);
      if (!f || !f->Hooked || g->Form(i).PlayerSprites[f->Catcher] != SpriteOf(*g, i, winner)) {
        return false;
      }
    }
    return true;
  }));
  EXPECT_EQ(g->Form(loser).CatchPopupPoints, 0);
  EXPECT_FALSE(Local(g->Form(loser)).HasCatch);
  g->Host(1).HoldKey(vk::kDown, false);
  g->Host(2).HoldKey(vk::kDown, false);
  ASSERT_TRUE(g->RunUntil([&] { return FishById(g->Form(winner), id) == nullptr; }));
  g->Advance(1500);  // a score report from everybody
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(SpriteOf(*g, i, winner)->PlainScore(), 10) << i;
    EXPECT_EQ(SpriteOf(*g, i, loser)->PlainScore(), 0) << i;
  }
}

TEST_F(Match, PositionsMoveTheOtherBoatWithItsTackle) {
  Start(42420, 3);
  TForm1& a = g->Form(0);
  TPlayer& bob = *SpriteOf(*g, 0, 1);
  struct Case {
    int sent_x, x, shown;
  };
  // Left: 6 back while above 50; right: 6 back while below 770 - 806 / 2.
  const Case cases[] = {{46, 40, 40},    {66, 60, 54},    {300, 306, 300},
                        {360, 366, 360}, {361, 367, 367}, {400, 406, 406}};
  for (const Case& c : cases) {
    bob.SentX = c.sent_x;
    const std::uint8_t msg[4] = {static_cast<std::uint8_t>(c.x),
                                 static_cast<std::uint8_t>(c.x >> 8), 0x40, 0x01};  // depth 320
    a.DXPlay1Message(TDXPlayPlayer(g->Form(1).DXPlay1->LocalPlayer()), msg, 4);
    EXPECT_EQ(bob.X, c.shown) << c.x;
    EXPECT_EQ(bob.SentX, c.shown) << c.x;
    EXPECT_EQ(bob.Hook->Y, 320);
    EXPECT_EQ(bob.Hook->X, bob.X);
    EXPECT_EQ(bob.Float->X, bob.X);
    EXPECT_EQ(bob.Line->X, bob.X);
    EXPECT_EQ(bob.Line->Bottom, 320);
    EXPECT_EQ(bob.Rod->X, bob.X + 7);
  }
  // A message box on one machine does not hold the match still there.
  a.ShowMessageBox("Session Lost!");
  EXPECT_EQ(a.Paused, 0);
  EXPECT_FALSE(a.Timer2.Enabled());
  // And for real: Bob steers, Ann's copy of his boat follows.
  g->Host(1).HoldKey(vk::kRight, true);
  g->Advance(320);
  g->Host(1).HoldKey(vk::kRight, false);
  ASSERT_TRUE(g->RunUntil([&] { return std::abs(bob.X - Local(g->Form(1)).X) <= 6; }));
}

TEST_F(Match, LevelsEndForEveryoneAndTwoEndsAtOnceAreOneLevel) {
  Start(42460, 3);
  CalmWater();
  // Bob meets every target of level 1 by landing its last fish.
  const int id = HostFish(1);
  HookOnPeer(1, id);
  ASSERT_TRUE(g->RunUntil([&] {
    for (int i = 0; i < 3; ++i) {
      if (g->Form(i).LevelNumber != 2) return false;
    }
    return true;
  }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g->Form(i).LevelsLeft, 2) << i;
    EXPECT_EQ(SpriteOf(*g, i, 1)->Wins, 1) << i;
  }
  // Ann and Cat finish level 2 in the same frame: all go to level 3, and only there.
  ASSERT_TRUE(g->RunUntil([&] { return !g->Form(0).LevelIntro && !g->Form(2).LevelIntro; }));
  g->Form(0).NextLevel(5);
  g->Form(2).NextLevel(5);
  g->Advance(500);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g->Form(i).LevelNumber, 3) << i;
    EXPECT_EQ(g->Form(i).LevelsLeft, 1) << i;
    EXPECT_EQ(SpriteOf(*g, i, 0)->Wins, 1) << i;
    EXPECT_EQ(SpriteOf(*g, i, 2)->Wins, 1) << i;
  }
  // The last level: Cat ends the match; everybody's final standings agree.
  ASSERT_TRUE(g->RunUntil([&] { return !g->Form(2).LevelIntro; }));
  g->Form(2).NextLevel(5);
  ASSERT_TRUE(g->RunUntil([&] {
    for (int i = 0; i < 3; ++i) {
      const TForm1& f = g->Form(i);
      if (!f.ResultsTable || !f.ResultsTable->Visible || f.InMatch) return false;
    }
    return true;
  }));
  g->Advance(500);
  std::map<std::string, std::pair<std::uint32_t, std::int32_t>> first;
  for (int i = 0; i < 3; ++i) {
    TForm1& f = g->Form(i);
    f.RebuildStandings();
    std::map<std::string, std::pair<std::uint32_t, std::int32_t>> rows;
    for (int p = 0; p < 3; ++p)
      rows[f.Standings[p].Name] = {f.Standings[p].Score, f.Standings[p].Penalty};
    if (i == 0) {
      first = rows;
    } else {
      EXPECT_EQ(rows, first) << i;
    }
    EXPECT_EQ(SpriteOf(*g, i, 2)->Wins, 2) << i;
  }
  // "OK" leaves for the main menu and closes the session.
  g->Host(1).Press(vk::kReturn);
  EXPECT_EQ(g->Form(1).Screen, "Menu");
  EXPECT_FALSE(g->Form(1).SessionOpen());
}

TEST_F(Match, PlayersAndTheHostLeaveAndTheMatchGoesOn) {
  Start(42500, 2);
  CalmWater();
  // Cat hooks a fish and leaves with it on the line: it drops free for the others.
  const int id = HostFish(4);
  HookOnPeer(2, id);
  g->Advance(16);
  ASSERT_TRUE(FishById(g->Form(2), id)->Hooked);
  g->Host(2).HoldKey(vk::kDown, true);  // holds the catch below the surface
  ASSERT_TRUE(g->RunUntil([&] {
    const TFish* f = FishById(g->Form(0), id);
    return f && f->Hooked;
  }));
  g->Host(2).HoldKey(vk::kDown, false);
  g->Host(2).Press(vk::kEscape);
  ASSERT_EQ(g->Form(2).Screen, "ExitGame?");
  g->Host(2).Press('Y');
  EXPECT_TRUE(g->Form(2).ResultsTable->Visible) << "the leaver sees its own standings";
  g->Host(2).Press(vk::kReturn);
  EXPECT_EQ(g->Form(2).Screen, "Menu");
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(0).SessionPlayerCount() == 2; }));
  const TFish* f = FishById(g->Form(0), id);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->Hooked);
  EXPECT_EQ(g->Form(0).PlayerSprites[2], nullptr);

  // The host goes: Bob becomes host, spawns with ids no live fish holds, and ends the match.
  std::vector<int> live;
  for (int k = 1; k <= g->Form(1).FishCount; ++k) live.push_back(g->Form(1).FishTable[k]->NetId);
  g->Host(0).Press(vk::kEscape);
  g->Host(0).Press('Y');
  g->Host(0).Press(vk::kReturn);
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(1).IsHost(); }));
  TForm1& bob = g->Form(1);
  EXPECT_EQ(bob.SessionPlayerCount(), 1);
  TFish* fresh = TFish::Create(bob, 0, 0, 1, 0);
  EXPECT_EQ(std::count(live.begin(), live.end(), fresh->NetId), 0);
  ASSERT_TRUE(g->RunUntil([&] { return !bob.LevelIntro; }));
  bob.NextLevel(5);
  ASSERT_TRUE(g->RunUntil([&] { return !bob.LevelIntro; }));
  bob.NextLevel(5);
  EXPECT_TRUE(bob.ResultsTable->Visible);
  EXPECT_FALSE(bob.InMatch);
}

// Every picture a match can show has its display copy before the first level: the host's
// spawns, a pause with the standings panel, the question and the next level decode nothing.
TEST_F(Match, NoPictureIsDecodedInTheMiddleOfALevel) {
  const int port = kvtest::FreeLoopbackPort(SOCK_DGRAM);
  ASSERT_GT(port, 0);
  Start(static_cast<std::uint16_t>(port), 3);
  auto copies = [&](int i) {
    return g->Form(i).DXImageList1->Items.CopiesMade() + g->Form(i).GameImgs->Items.CopiesMade();
  };
  const int before[3] = {copies(0), copies(1), copies(2)};
  ASSERT_TRUE(
      g->RunUntil([&] { return g->Form(0).FishCount >= 3 && g->Form(0).ObjCount >= 1; }, 60000));
  SendRaw(g->Form(1), {31, 0, 0, 0, 0});
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(0).ResultsTable->Visible; }));
  g->Advance(200);
  SendRaw(g->Form(1), {40, 0, 0, 0, 0});
  ASSERT_TRUE(g->RunUntil([&] { return !g->Form(0).ResultsTable->Visible; }));
  g->Host(2).Press(vk::kEscape);
  ASSERT_EQ(g->Form(2).Screen, "ExitGame?");
  g->Advance(200);
  g->Host(2).Press(vk::kEscape);
  g->Form(0).NextLevel(5);
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(1).LevelNumber == 2 && !g->Form(1).LevelIntro; }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(copies(i), before[i]) << i;
}

TEST(MatchMessages, PauseAndResumeOnTheReadyRoomCloseTheSession) {
  for (std::uint8_t type : {40, 31}) {
    GameGroup room(2, static_cast<std::uint16_t>(type == 40 ? 42560 : 42580));
    room.Form(0).PlayerName = "Dan";
    room.Form(0).GameName = "Lake";
    room.Form(1).PlayerName = "Eve";
    Choose(room, 0, 7);
    Choose(room, 0, 2);
    Choose(room, 1, 7);
    Choose(room, 1, 1);
    ASSERT_EQ(room.Form(1).Screen, "MP2");
    SendRaw(room.Form(0), {type, 0, 0, 0, 0});
    ASSERT_TRUE(room.RunUntil([&] { return !room.Form(1).SessionOpen(); })) << int(type);
    EXPECT_EQ(room.Form(1).Screen, "MP2");
  }
}

}  // namespace
