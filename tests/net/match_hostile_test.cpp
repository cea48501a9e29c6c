// A hostile member in a running match: a raw session peer that sends a million random game
// messages (every size up to 13 bytes, every type, random fields). The games neither crash nor
// break what the match relies on: at most ten fish and ten objects, tables of live sprites
// only, and the other players' scores moved only by their own reports.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "engine/sprite.h"
#include "net/dxplay.h"
#include "platform/keys.h"
#include "tests/support/free_port.h"
#include "tests/support/game_group.h"
#include "world/fish.h"
#include "world/objects.h"
#include "world/player.h"

namespace {

using kvtest::GameGroup;

// Every entry of a table is a live sprite of that class, and no sprite is in it twice.
template <class T>
void ExpectLiveTable(TForm1& f, const std::array<T*, 11>& table, int count, const char* what) {
  ASSERT_LE(count, 10) << what;
  std::set<const TSprite*> live;
  for (int i = 0; i < f.Engine().Count(); ++i) {
    const TSprite* s = f.Engine().Items(i);
    if (!s->Dying() && dynamic_cast<const T*>(s)) live.insert(s);
  }
  std::set<const T*> seen;
  for (int i = 1; i <= count; ++i) {
    ASSERT_NE(table[i], nullptr) << what << " " << i;
    EXPECT_TRUE(live.count(table[i])) << what << " " << i << " is not a live sprite";
    EXPECT_TRUE(seen.insert(table[i]).second) << what << " " << i << " twice";
  }
}

TEST(MatchHostile, AMillionRandomMessagesBreakNothing) {
  const std::uint16_t port = kvtest::OwnPort(320);
  GameGroup g(2, port);
  g.Form(0).PlayerName = "Ann";
  g.Form(0).GameName = "Pond";
  g.Form(1).PlayerName = "Bob";
  Choose(g, 0, 7);
  Choose(g, 0, 2);
  ASSERT_TRUE(kvtest::FindGames(g, 1));
  Choose(g, 1, 1);
  ASSERT_EQ(g.Form(1).Screen, "MP2");

  // The stranger joins in the ready room (a running match takes nobody new) as a member of the
  // session, and says it is ready.
  TDXPlay mal([] {});
  mal.TCPIPSetting.Port = port;
  mal.TCPIPSetting.HostName = "127.0.0.1";
  mal.SelectProvider(mal.Providers()[0]);
  mal.EnumSessions();
  mal.Open(false, "Pond", "Mal");
  ASSERT_TRUE(g.RunUntil(
      [&] { return g.Form(0).SessionPlayerCount() == 3 && g.Form(1).SessionPlayerCount() == 3; }));
  const std::uint8_t ready[5] = {37, 1, 0, 0, 0};
  mal.SendMessage(0, ready, sizeof ready);

  Choose(g, 0, 2);
  Choose(g, 1, 2);
  ASSERT_TRUE(g.RunUntil([&] {
    return g.Form(0).PlayerSprites[1]->Ready == 1 && g.Form(0).PlayerSprites[2]->Ready == 1;
  }));
  Choose(g, 0, 1);
  ASSERT_TRUE(g.RunUntil([&] {
    mal.HandleWake();
    return g.Form(1).InMatch && !g.Form(1).LevelIntro;
  }));

  std::mt19937 rng(20261213);
  std::uniform_int_distribution<int> byte(0, 255), size(4, 13);
  // The types the game knows come up often enough to reach every handler; the rest are noise.
  const int known[] = {1, 3, 4, 20, 22, 23, 24, 31, 32, 33, 34, 36, 37, 38, 39, 40, 42, 43};
  std::uniform_int_distribution<int> pick(0, 2 * static_cast<int>(std::size(known)) - 1);
  constexpr int kMessages = 1000000;
  constexpr int kBatch = 2000;
  int frames_before = 0;
  std::uint8_t counter_before = g.Form(1).FrameCounter;
  for (int sent = 0; sent < kMessages; sent += kBatch) {
    for (int i = 0; i < kBatch; ++i) {
      std::uint8_t msg[13];
      for (auto& b : msg) b = static_cast<std::uint8_t>(byte(rng));
      const int k = pick(rng);
      if (k < static_cast<int>(std::size(known))) msg[0] = static_cast<std::uint8_t>(known[k]);
      mal.SendMessage(0, msg, static_cast<std::size_t>(size(rng)));
      // The stranger reads the answers it provokes and lets its sends go out, or it would be
      // the one past its bound (and dropped) long before its million.
      if (i % 250 == 0) {
        mal.HandleWake();
        while (mal.BufferUsage().Held > 128 * 1024) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          mal.HandleWake();
          g.Advance(16);
        }
      }
    }
    mal.HandleWake();
    g.Advance(16);
    ++frames_before;
    for (int v = 0; v < 2; ++v) {
      TForm1& f = g.Form(v);
      ExpectLiveTable(f, f.FishTable, f.FishCount, "FishTable");
      ExpectLiveTable(f, f.ObjTable, f.ObjCount, "ObjTable");
      // Nobody plays: the honest players' scores stay what their own reports say, 0.
      for (int p = 0; p < f.SessionPlayerCount(); ++p) {
        const TPlayer* s = f.PlayerSprites[p];
        ASSERT_NE(s, nullptr);
        if (s->PlayerId != mal.LocalPlayer().ID) {
          EXPECT_EQ(s->PlainScore(), 0) << v << " " << p;
        }
      }
    }
    if (HasFailure()) break;
  }
  // The messages were heard: the stranger's level ends moved the match on (or ended it).
  EXPECT_TRUE(g.Form(1).LevelNumber > 1 || !g.Form(1).InMatch);
  // Still in one session with the stranger, and still drawing frames.
  EXPECT_TRUE(mal.Opened());
  EXPECT_EQ(g.Form(1).SessionPlayerCount(), 3);
  EXPECT_NE(g.Form(1).FrameCounter, counter_before);
  EXPECT_GT(frames_before, 0);
  mal.Close();
}

}  // namespace
