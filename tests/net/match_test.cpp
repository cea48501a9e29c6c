// A match between real games: three TForm1 on loopback sessions play from the first level to
// the final standings. Spawns are mirrored, catches counted once, positions applied, level and
// match ends followed by every peer, and players (the host too) may leave on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "engine/image_list.h"
#include "engine/sprite.h"
#include "net/dxplay.h"
#include "platform/keys.h"
#include "tests/support/free_port.h"
#include "tests/support/game_group.h"
#include "tools/common/standings_on_screen.h"
#include "ui/menu_controls.h"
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

TObjcts* ObjectById(TForm1& f, int id) {
  for (int i = 1; i <= f.ObjCount; ++i) {
    if (f.ObjTable[i] && f.ObjTable[i]->NetId == id) return f.ObjTable[i];
  }
  return nullptr;
}

// The final standings a game's screen shows, as a set of rows {name, wins, score, missed, net}:
// peers may order rows of equal net score differently. Empty while no final table shows.
std::vector<std::vector<std::string>> ShownRows(platform::HeadlessHost& host) {
  std::vector<std::vector<std::string>> rows;
  const tools::ShownStandings shown = tools::StandingsOnScreen(host.FrameTexts());
  if (!shown.final) return rows;
  for (const tools::ShownRow& r : shown.rows) {
    std::vector<std::string> row = {r.name};
    if (r.cells.size() == 5) row.insert(row.end(), r.cells.begin() + 1, r.cells.end());
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The player names the standings of game i's last frame showed (either table), sorted, and the
// name in their first row.
std::vector<std::string> NamesShown(platform::HeadlessHost& host) {
  std::vector<std::string> names;
  for (const tools::ShownRow& r : tools::StandingsOnScreen(host.FrameTexts()).rows) {
    names.push_back(r.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}
std::string FirstShown(platform::HeadlessHost& host) {
  const auto rows = tools::StandingsOnScreen(host.FrameTexts()).rows;
  return rows.empty() ? std::string() : rows.front().name;
}

// Sends bytes from one game to the others as its own message.
void SendRaw(TForm1& from, std::initializer_list<std::uint8_t> bytes) {
  const std::vector<std::uint8_t> data(bytes);
  from.DXPlay1->SendMessage(0, data.data(), data.size());
}

// Ann hosts "Pond"; Bob and Cat join; all get ready and Ann starts a match of `levels` levels.
class Match : public ::testing::Test {
 protected:
  // `offset`: where this test's ports start among those of the process.
  void Start(int offset, int levels, int players = 3) {
    g = std::make_unique<GameGroup>(players, kvtest::OwnPort(offset));
    const std::vector<std::string> names = {"Ann", "Bob", "Cat"};
    kvtest::StartMatch(*g, {names.begin(), names.begin() + players}, levels);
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
    // The clocks stand still meanwhile: no copy swims off before the test has it hooked.
    EXPECT_TRUE(g->UntilDelivered([&] {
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
  // Every lake empty, so what swims later has come since.
  void EmptyLakes() {
    for (int i = 0; i < g->Size(); ++i) {
      TForm1& f = g->Form(i);
      for (int k = 1; k <= f.FishCount; ++k) f.FishTable[k]->Kill();
      f.FishTable.fill(nullptr);
      f.FishCount = 0;
    }
  }
  // Games `who` play level `level`, its banner gone.
  bool OnLevel(std::initializer_list<int> who, int level) {
    for (int i : who) {
      if (g->Form(i).LevelNumber != level || g->Form(i).LevelIntro) return false;
    }
    return true;
  }
  // Every game shows its final standings, and once the last score reports are in, every screen
  // shows the same rows.
  void FinalTablesAgree() {
    ASSERT_TRUE(g->RunUntil([&] {
      for (int i = 0; i < g->Size(); ++i) {
        if (!FinalTableShown(g->Form(i))) return false;
      }
      return true;
    }));
    ASSERT_TRUE(g->RunUntil([&] {
      const auto rows = ShownRows(g->Host(0));
      for (int i = 1; i < g->Size(); ++i) {
        if (ShownRows(g->Host(i)) != rows) return false;
      }
      return rows.size() == static_cast<std::size_t>(g->Size());
    })) << ::testing::PrintToString(ShownRows(g->Host(0)))
        << ::testing::PrintToString(ShownRows(g->Host(1)));
  }
  // Every game that is still in the match has at least `n` fish.
  bool FishEverywhere(int n) {
    for (int i = 0; i < g->Size(); ++i) {
      if (g->Form(i).InMatch && g->Form(i).FishCount < n) return false;
    }
    return true;
  }
  // Every game agrees on who spawns, and it is game `who`.
  bool SpawnerIs(int who) {
    const std::uint32_t id = g->Form(who).DXPlay1->LocalPlayer().ID;
    for (int i = 0; i < g->Size(); ++i) {
      if (g->Form(i).SessionOpen() && g->Form(i).SpawnerId() != id) return false;
    }
    return true;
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
  ASSERT_NO_FATAL_FAILURE(Start(0, 3));
  ASSERT_TRUE(
      g->RunUntil([&] { return g->Form(0).FishCount >= 4 && g->Form(0).ObjCount >= 1; }, 60000));
  g->Hold(0, true);  // the host spawns no more while the others catch up
  TForm1& host = g->Form(0);
  // Their clocks stand still too, so that no fish swims off before its announcement comes.
  ASSERT_TRUE(g->UntilDelivered([&] {
    for (int i = 1; i < 3; ++i) {
      for (int k = 1; k <= host.FishCount; ++k) {
        if (!FishById(g->Form(i), host.FishTable[k]->NetId)) return false;
      }
      for (int k = 1; k <= host.ObjCount; ++k) {
        if (!ObjectById(g->Form(i), host.ObjTable[k]->NetId)) return false;
      }
    }
    return true;
  }));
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
      const TObjcts* m = ObjectById(f, h->NetId);
      ASSERT_NE(m, nullptr) << "object " << int(h->NetId) << " on peer " << i;
      EXPECT_EQ(m->Kind, h->Kind);
      EXPECT_EQ(m->Speed, h->Speed);
      EXPECT_EQ(h->Kind == 5 ? m->X : m->Y, h->Kind == 5 ? h->X : h->Y);
    }
    // Live sprites only, with ids that never repeat.
    std::map<int, int> ids;
    for (int k = 1; k <= f.FishCount; ++k) ++ids[f.FishTable[k]->NetId];
    for (auto [id, n] : ids) EXPECT_EQ(n, 1) << "fish id " << id;
  }
  g->Hold(0, false);
}

TEST_F(Match, CatchIsCountedByItsCatcherAndShownHookedElsewhere) {
  ASSERT_NO_FATAL_FAILURE(Start(40, 3));
  CalmWater();
  const int id = HostFish(2);
  HookOnPeer(1, id);
  g->Advance(16);
  TFish* on_bob = FishById(g->Form(1), id);
  ASSERT_TRUE(on_bob->Hooked);
  EXPECT_EQ(g->Form(1).CatchPopupPoints, 10);
  ASSERT_TRUE(g->UntilDelivered([&] {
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
  ASSERT_TRUE(g->RunUntil([&] {
    return SpriteOf(*g, 0, 1)->PlainScore() == 10 && SpriteOf(*g, 2, 1)->PlainScore() == 10;
  }));
  EXPECT_EQ(Local(g->Form(0)).PlainScore(), 0);
  EXPECT_EQ(Local(g->Form(2)).PlainScore(), 0);
}

TEST_F(Match, OneFishHookedOnTwoPeersAtOnceGoesToOneOfThem) {
  ASSERT_NO_FATAL_FAILURE(Start(80, 3));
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
  ASSERT_TRUE(g->UntilDelivered([&] {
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
  // The winner's score report reaches everybody.
  ASSERT_TRUE(g->RunUntil([&] {
    for (int i = 0; i < 3; ++i) {
      if (SpriteOf(*g, i, winner)->PlainScore() != 10) return false;
    }
    return true;
  }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(SpriteOf(*g, i, winner)->PlainScore(), 10) << i;
    EXPECT_EQ(SpriteOf(*g, i, loser)->PlainScore(), 0) << i;
  }
}

TEST_F(Match, PositionsMoveTheOtherBoatWithItsTackle) {
  ASSERT_NO_FATAL_FAILURE(Start(120, 3));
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
  ASSERT_NO_FATAL_FAILURE(Start(160, 3));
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
  // Every peer has heard both ends once both winners show their win there.
  ASSERT_TRUE(g->RunUntil([&] {
    for (int i = 0; i < 3; ++i) {
      if (SpriteOf(*g, i, 0)->Wins != 1 || SpriteOf(*g, i, 2)->Wins != 1) return false;
    }
    return true;
  }));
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
  // What each screen shows, once the last score reports are in.
  auto shown = [&](int i) { return ShownRows(g->Host(i)); };
  ASSERT_TRUE(g->RunUntil(
      [&] { return shown(0).size() == 3 && shown(1) == shown(0) && shown(2) == shown(0); }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(shown(i), shown(0)) << i;
    EXPECT_EQ(SpriteOf(*g, i, 2)->Wins, 2) << i;
  }
  const auto rows = shown(0);
  const auto cat =
      std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row[0] == "Cat"; });
  ASSERT_NE(cat, rows.end());
  EXPECT_EQ((*cat)[1], "2") << "Cat's wins";
  // "OK" leaves for the main menu and closes the session.
  g->Host(1).Press(vk::kReturn);
  EXPECT_EQ(g->Form(1).Screen, "Menu");
  EXPECT_FALSE(g->Form(1).SessionOpen());
}

TEST_F(Match, PlayersAndTheHostLeaveAndTheMatchGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Start(200, 2));
  CalmWater();
  // Cat hooks a fish and leaves with it on the line: it drops free for the others.
  const int id = HostFish(4);
  HookOnPeer(2, id);
  g->Advance(16);
  ASSERT_TRUE(FishById(g->Form(2), id)->Hooked);
  g->Host(2).HoldKey(vk::kDown, true);  // holds the catch below the surface
  ASSERT_TRUE(g->UntilDelivered([&] {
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
  ASSERT_TRUE(g->UntilDelivered([&] { return g->Form(0).SessionPlayerCount() == 2; }));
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

TEST_F(Match, WindowsOutOfFocusKeepDrawingSpawningAndSendingPositions) {
  ASSERT_NO_FATAL_FAILURE(Start(300, 3));
  // Ann, the host, and Bob give the focus to other windows in mid-level; Cat plays on.
  g->Host(0).Deactivate();
  g->Host(1).Deactivate();
  const int ann_frames = g->Form(0).DXDraw1.Surface().FlipCount();
  const int bob_frames = g->Form(1).DXDraw1.Surface().FlipCount();
  EmptyLakes();
  ASSERT_TRUE(g->RunUntil([&] { return FishEverywhere(2); }, 60000)) << "the host spawns on";
  // Bob's hook, let go deep, rises in his window, and every other window sees it rise.
  TPlayer& bob = Local(g->Form(1));
  bob.Hook->Y = 400;
  ASSERT_TRUE(g->RunUntil([&] {
    for (int i : {0, 2}) {
      const int y = SpriteOf(*g, i, 1)->Hook->Y;
      if (y < 300 || y >= 400) return false;
    }
    return true;
  }));
  // However soon the fish came (the draws decide), the two windows go on drawing.
  EXPECT_TRUE(g->RunUntil([&] {
    return g->Form(0).DXDraw1.Surface().FlipCount() > ann_frames + 60 &&
           g->Form(1).DXDraw1.Surface().FlipCount() > bob_frames + 60;
  }));
  EXPECT_EQ(g->Form(0).Paused, 0);
  g->Host(0).Activate();
  g->Host(1).Activate();

  // Alone again, a game whose window goes out of focus stops its frames, as it always did.
  for (int i = 0; i < 3; ++i) {
    g->Host(i).Press(vk::kEscape);
    g->Host(i).Press('Y');
    g->Host(i).Press(vk::kReturn);
    ASSERT_EQ(g->Form(i).Screen, "Menu") << i;
  }
  g->Host(0).Deactivate();
  const int idle_frames = g->Form(0).DXDraw1.Surface().FlipCount();
  g->Advance(500);
  EXPECT_EQ(g->Form(0).DXDraw1.Surface().FlipCount(), idle_frames);
}

TEST_F(Match, HostOnTheQuestionHandsTheSpawningOnAndTheOthersFinishTheMatch) {
  ASSERT_NO_FATAL_FAILURE(Start(330, 2));
  const int first = g->Form(1).DXPlay1->LocalPlayer().ID < g->Form(2).DXPlay1->LocalPlayer().ID
                        ? 1
                        : 2;
  ASSERT_TRUE(g->RunUntil([&] { return SpawnerIs(0); }));
  g->Host(0).Press(vk::kEscape);
  ASSERT_EQ(g->Form(0).Screen, "ExitGame?");
  ASSERT_TRUE(g->RunUntil([&] { return SpawnerIs(first); })) << "the lowest identifier spawns";
  // Ten seconds on the question; then every lake fills again all the same, with the same fish.
  g->Advance(10000);
  EXPECT_EQ(g->Form(0).Screen, "ExitGame?");
  EmptyLakes();
  ASSERT_TRUE(g->RunUntil([&] { return FishEverywhere(3); }, 60000));
  g->Hold(first, true);  // the spawner pauses while the others catch up
  g->Advance(300);
  const TForm1& spawner = g->Form(first);
  for (int i = 0; i < 3; ++i) {
    for (int k = 1; k <= spawner.FishCount; ++k) {
      const TFish* fish = FishById(g->Form(i), spawner.FishTable[k]->NetId);
      ASSERT_NE(fish, nullptr) << "fish " << int(spawner.FishTable[k]->NetId) << " on " << i;
      EXPECT_EQ(fish->Kind, spawner.FishTable[k]->Kind);
    }
  }
  g->Hold(first, false);
  // "Нет": the host plays again, and spawns again.
  g->Form(0).MenuSel = 2;
  g->Host(0).Press(vk::kReturn);
  ASSERT_EQ(g->Form(0).Screen, "Game");
  ASSERT_TRUE(g->RunUntil([&] { return SpawnerIs(0); }));

  // Asked again, the host stays on the question while Bob and Cat finish the level and the
  // match: the final standings take the question's place, and every screen agrees on them.
  g->Host(0).Press(vk::kEscape);
  ASSERT_EQ(g->Form(0).Screen, "ExitGame?");
  ASSERT_TRUE(g->RunUntil([&] { return SpawnerIs(first); }));
  g->Form(1).NextLevel(5);
  ASSERT_TRUE(g->RunUntil([&] { return OnLevel({1, 2}, 2); }));
  EmptyLakes();
  ASSERT_TRUE(g->RunUntil([&] { return FishEverywhere(2); }, 60000)) << "level 2 has fish";
  EXPECT_EQ(g->Form(0).Screen, "ExitGame?");
  g->Form(2).NextLevel(5);
  ASSERT_NO_FATAL_FAILURE(FinalTablesAgree());
}

TEST_F(Match, HostEndingItsMatchEarlyLeavesTheOthersFishAndAnEndTheyAllAgreeOn) {
  ASSERT_NO_FATAL_FAILURE(Start(360, 2));
  g->Form(1).NextLevel(5);
  ASSERT_TRUE(g->RunUntil([&] { return OnLevel({0, 1, 2}, 2); }));
  // Ann leaves the match in level 2 for her final standings, her session still open.
  g->Host(0).Press(vk::kEscape);
  g->Host(0).Press('Y');
  ASSERT_TRUE(FinalTableShown(g->Form(0)));
  ASSERT_TRUE(g->Form(0).SessionOpen());
  EmptyLakes();
  ASSERT_TRUE(g->RunUntil([&] { return FishEverywhere(2); }, 60000)) << "fish for Bob and Cat";
  g->Form(2).NextLevel(5);
  ASSERT_NO_FATAL_FAILURE(FinalTablesAgree());
}

TEST_F(Match, StandingsLoseALeaverAtOnceAndTheFinalTableKeepsThePlayersOfTheMatch) {
  ASSERT_NO_FATAL_FAILURE(Start(390, 2));
  Local(g->Form(2)).SetPlainScore(500);  // Cat leads
  using Names = std::vector<std::string>;
  ASSERT_TRUE(g->RunUntil([&] {
    return NamesShown(g->Host(0)) == Names{"Ann", "Bob", "Cat"} && FirstShown(g->Host(1)) == "Cat";
  }));
  // No score report comes meanwhile: the departure alone takes Cat's row away.
  g->Form(0).Timer5.SetEnabled(false);
  g->Form(1).Timer5.SetEnabled(false);
  g->Host(2).Press(vk::kEscape);
  g->Host(2).Press('Y');
  g->Host(2).Press(vk::kReturn);
  ASSERT_TRUE(g->RunUntil([&] {
    return NamesShown(g->Host(0)) == Names{"Ann", "Bob"} &&
           NamesShown(g->Host(1)) == Names{"Ann", "Bob"};
  }));
  // Ann wins the match and leaves; Bob's final table keeps both rows, his own too.
  g->Form(0).NextLevel(5);
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(0).LevelNumber == 2 && !g->Form(0).LevelIntro; }));
  g->Form(0).NextLevel(5);
  ASSERT_TRUE(g->RunUntil([&] { return FinalTableShown(g->Form(1)); }));
  g->Host(0).Press(vk::kReturn);
  ASSERT_EQ(g->Form(0).Screen, "Menu");
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(1).SessionPlayerCount() == 1; }));
  g->Advance(100);
  EXPECT_EQ(NamesShown(g->Host(1)), (Names{"Ann", "Bob"}));
  EXPECT_EQ(FirstShown(g->Host(1)), "Ann") << "the winner first";
}

TEST_F(Match, NoOnTheQuestionWhileAnotherEndsTheLevelKeepsThePeerInStep) {
  ASSERT_NO_FATAL_FAILURE(Start(420, 4));
  // Bob is asked whether to leave while Ann ends a level; he stays, by "Нет" and by Escape.
  struct Answer {
    const char* how;
    std::function<void()> press;
  };
  const Answer answers[] = {
      {"Нет", [&] { g->Form(1).MenuSel = 2, g->Host(1).Press(vk::kReturn); }},
      {"Escape", [&] { g->Host(1).Press(vk::kEscape); }},
  };
  int level = 1;
  for (const Answer& a : answers) {
    g->Host(1).Press(vk::kEscape);
    ASSERT_EQ(g->Form(1).Screen, "ExitGame?") << a.how;
    g->Form(0).NextLevel(5);
    ++level;
    ASSERT_TRUE(g->RunUntil([&] { return g->Form(1).LevelNumber == level; })) << a.how;
    a.press();
    EXPECT_EQ(g->Form(1).Screen, "Game") << a.how;
    EXPECT_FALSE(g->Form(1).Timer1.Enabled()) << a.how << ": the new level's clock waits";
    ASSERT_TRUE(g->RunUntil([&] { return !g->Form(1).LevelIntro; }, 2500)) << a.how;
    ASSERT_TRUE(g->RunUntil([&] { return !g->Form(0).LevelIntro; })) << a.how;
  }
  // In step: Ann's next level end moves Bob on too.
  g->Form(0).NextLevel(5);
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(1).LevelNumber == 4; }));
  EXPECT_EQ(g->Form(1).LevelsLeft, 1);
}

TEST_F(Match, SessionLostMidMatchShowsTheFinalStandingsAndOkLeadsToTheMenu) {
  ASSERT_NO_FATAL_FAILURE(Start(450, 2));
  g->Advance(1100);
  // Ann, the host, holds Cat's messages unread until the session drops Cat.
  g->Hold(0, true);
  kvtest::FloodSession(g->Form(2));
  ASSERT_TRUE(g->RunUntil([&] { return !g->Form(2).SessionOpen(); }, 20000));
  g->Hold(0, false);
  TForm1& cat = g->Form(2);
  EXPECT_NE(std::find(cat.Notices.begin(), cat.Notices.end(), "Session Lost!"), cat.Notices.end());
  EXPECT_TRUE(FinalTableShown(cat));
  g->Advance(100);
  EXPECT_EQ(NamesShown(g->Host(2)), (std::vector<std::string>{"Ann", "Bob", "Cat"}));
  while (!cat.Notices.empty()) g->Host(2).Press(vk::kReturn);  // the messages go, one a key
  EXPECT_TRUE(FinalTableShown(cat));
  g->Host(2).Press(vk::kReturn);  // the standings' "OK"
  EXPECT_EQ(cat.Screen, "Menu");
  // The others play on without Cat.
  ASSERT_TRUE(g->RunUntil([&] { return g->Form(0).SessionPlayerCount() == 2; }));
  EXPECT_TRUE(g->Form(0).InMatch);
}

TEST_F(Match, ASessionErrorOnTheHostStopsNothing) {
  ASSERT_NO_FATAL_FAILURE(Start(480, 2));
  TForm1& ann = g->Form(0);
  ann.DXPlay1->OnError("Player Cat was disconnected: more data than the session holds");
  EXPECT_TRUE(g->Host(0).Messages().empty()) << "no box of the desktop";
  ASSERT_EQ(ann.Notices.size(), 1u);
  EmptyLakes();
  const std::uint8_t frame = ann.FrameCounter;
  ASSERT_TRUE(g->RunUntil([&] { return FishEverywhere(2); }, 60000));
  EXPECT_NE(ann.FrameCounter, frame);
  EXPECT_EQ(ann.Paused, 0);
  // The box is drawn over the game, its text and its "OK" with it.
  g->Advance(16);
  std::string shown;
  for (const auto& t : g->Host(0).FrameTexts()) shown += t.text + " ";
  EXPECT_NE(shown.find("disconnected:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("OK"), std::string::npos) << shown;
  // Escape closes the box, not the game; a click on "OK" closes the next.
  g->Host(0).Press(vk::kEscape);
  EXPECT_TRUE(ann.Notices.empty());
  EXPECT_EQ(ann.Screen, "Game");
  ann.ShowMessageBox("Can't load music.");
  g->Host(0).Click(400, 365);
  EXPECT_TRUE(ann.Notices.empty());
  EXPECT_EQ(ann.Screen, "Game");
}

// Every picture a match can show has its display copy before the first level: the host's
// spawns, a pause with the standings panel, the question and the next level decode nothing.
TEST_F(Match, NoPictureIsDecodedInTheMiddleOfALevel) {
  ASSERT_NO_FATAL_FAILURE(Start(510, 3));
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
    GameGroup room(2, kvtest::OwnPort(type == 40 ? 260 : 280));
    room.Form(0).PlayerName = "Dan";
    room.Form(0).GameName = "Lake";
    room.Form(1).PlayerName = "Eve";
    Choose(room, 0, 7);
    Choose(room, 0, 2);
    ASSERT_TRUE(kvtest::FindGames(room, 1));
    Choose(room, 1, 1);
    ASSERT_EQ(room.Form(1).Screen, "MP2");
    SendRaw(room.Form(0), {type, 0, 0, 0, 0});
    ASSERT_TRUE(room.RunUntil([&] { return !room.Form(1).SessionOpen(); })) << int(type);
    EXPECT_EQ(room.Form(1).Screen, "MP2");
  }
}

}  // namespace
