// Every check the receiver of game messages keeps, at its edge: for each, the message just
// inside and the one just outside, and what each did to a member's game in a running match.
// Who may send a type, which sizes make which shape, the ranges of kinds, speeds and counts, the
// ids a catch may name; then the cycles the host's fish and object ids run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/dxplay.h"
#include "tests/support/free_port.h"
#include "tests/support/game_group.h"
#include "world/fish.h"
#include "world/objects.h"
#include "world/player.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kvtest::GameGroup;

Bytes Short(std::uint8_t type, std::uint8_t value) { return {type, value, 0, 0, 0}; }

Bytes Long(std::uint8_t type, std::uint8_t b1, std::uint8_t b2, std::uint16_t word,
           std::int32_t dword) {
  const auto d = static_cast<std::uint32_t>(dword);
  return {type,
          b1,
          b2,
          0,
          static_cast<std::uint8_t>(word),
          static_cast<std::uint8_t>(word >> 8),
          0,
          0,
          static_cast<std::uint8_t>(d),
          static_cast<std::uint8_t>(d >> 8),
          static_cast<std::uint8_t>(d >> 16),
          static_cast<std::uint8_t>(d >> 24)};
}

// The same bytes cut or padded with zeros to `size`.
Bytes Sized(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// A ReadyChanged (37, value 1) whose first four bytes also read as a position: X 293, depth 320.
const Bytes kReadyOrPosition = {37, 1, 0x40, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kScore = Long(22, 0, 0, 7, static_cast<std::int32_t>(55 ^ 31658));
const Bytes kFish = Long(39, 9, 1, 300, 3);
const Bytes kObject = Long(32, 50, 1, 300, 3);

enum class Who { kHost, kMember, kSelf, kStranger };

struct Case {
  const char* what;
  Who from;
  Bytes bytes;
  // What the message did in the member's game: "" nothing, or one of "ready", "position",
  // "score", "fish", "object", "fish hooked", "object hooked", "win".
  const char* effect;
  std::function<void(TForm1&)> setup = {};
};

// Bob's game in a match of Ann (host), Bob and Cat, reset before each case to a known state:
// one fish (id 7) and one object (id 42) in the water, every player's fields at marked values.
class Receiver {
 public:
  explicit Receiver(GameGroup& g) : g_(g), bob_(g.Form(1)) {}

  TDXPlayPlayer Sender(Who who) {
    switch (who) {
      case Who::kHost:
        return g_.Form(0).DXPlay1->LocalPlayer();
      case Who::kMember:
        return g_.Form(2).DXPlay1->LocalPlayer();
      case Who::kSelf:
        return bob_.DXPlay1->LocalPlayer();
      default:
        return TDXPlayPlayer{0x5EEDu, "Eve"};
    }
  }

  void Reset() {
    std::vector<TSprite*> gone;
    for (int i = 1; i <= bob_.FishCount && i <= 10; ++i) gone.push_back(bob_.FishTable[i]);
    for (int i = 1; i <= bob_.ObjCount && i <= 10; ++i) gone.push_back(bob_.ObjTable[i]);
    for (TSprite* s : gone) {
      if (s && !s->Dying()) s->Kill();
    }
    bob_.FishTable.fill(nullptr);
    bob_.ObjTable.fill(nullptr);
    bob_.FishCount = bob_.ObjCount = 0;
    AddFish(7);
    AddObject(42);
    for (int p = 0; p < bob_.SessionPlayerCount(); ++p) {
      TPlayer& s = *bob_.PlayerSprites[p];
      s.Ready = 9;
      s.Score = 0;
      s.Penalty = 0;
      s.Wins = 0;
      s.HasCatch = false;
      s.X = s.SentX = 200;
      s.Hook->Y = 100;
    }
    bob_.LastSentType = {};
    bob_.JoinWaiting = false;
    bob_.JoinAnswer = -1;
    bob_.InMatch = true;
    Host().Playing = true;
    bob_.LevelIntro = false;
    bob_.Timer2.SetEnabled(false);
  }

  // What the message changed, as a case names it.
  std::string Deliver(Who who, const Bytes& bytes) {
    struct Seen {
      int fish, objects;
      bool fish_hooked, object_hooked;
      std::vector<std::vector<int>> players;
    };
    auto look = [&] {
      Seen s{
          bob_.FishCount, bob_.ObjCount, bob_.FishTable[1]->Hooked, bob_.ObjTable[1]->Hooked, {}};
      for (int p = 0; p < bob_.SessionPlayerCount(); ++p) {
        const TPlayer& t = *bob_.PlayerSprites[p];
        s.players.push_back({t.Ready, t.Score, t.X, t.Hook->Y, t.Wins});
      }
      return s;
    };
    const Seen before = look();
    bob_.DXPlay1Message(Sender(who), bytes.data(), bytes.size());
    const Seen after = look();
    std::vector<std::string> effects;
    if (after.fish != before.fish) effects.push_back("fish");
    if (after.objects != before.objects) effects.push_back("object");
    if (after.fish_hooked != before.fish_hooked) effects.push_back("fish hooked");
    if (after.object_hooked != before.object_hooked) effects.push_back("object hooked");
    const char* fields[] = {"ready", "score", "position", "position", "win"};
    for (std::size_t p = 0; p < before.players.size(); ++p) {
      for (std::size_t k = 0; k < 5; ++k) {
        if (after.players[p][k] == before.players[p][k]) continue;
        if (effects.empty() || effects.back() != fields[k]) effects.push_back(fields[k]);
      }
    }
    std::string out;
    for (const std::string& e : effects) out += (out.empty() ? "" : ", ") + e;
    return out;
  }

  // The host's sprite in Bob's game.
  TPlayer& Host() { return *bob_.PlayerSprites[bob_.PlayerPosition(Sender(Who::kHost).ID)]; }

  // Live sprites up to `count` in each table, as spawned ones would be.
  void FillFish(int count) {
    for (int id = 1; bob_.FishCount < count; ++id) {
      if (id != 7 && id != 9) AddFish(id);
    }
  }
  void FillObjects(int count) {
    for (int id = 1; bob_.ObjCount < count; ++id) {
      if (id != 42 && id != 50) AddObject(id);
    }
  }

 private:
  void AddFish(int id) { bob_.FishTable[++bob_.FishCount] = TFish::Create(bob_, 3, 300, 1, id); }
  void AddObject(int id) { bob_.ObjTable[++bob_.ObjCount] = TObjcts::Create(bob_, 3, 300, 1, id); }

  GameGroup& g_;
  TForm1& bob_;
};

TEST(MessageBounds, EachCheckTakesTheMessageJustInsideAndDropsTheOneJustOutside) {
  GameGroup g(3, kvtest::OwnPort(0));
  ASSERT_NO_FATAL_FAILURE(kvtest::StartMatch(g, {"Ann", "Bob", "Cat"}, 5));
  // Only this test's messages reach Bob from here on: nobody's frames run.
  Receiver bob(g);
  const Case cases[] = {
      // Size to shape: 4 and 6 bytes are positions, 5 a short message, 12 a long one.
      {"3 bytes", Who::kMember, Sized(kReadyOrPosition, 3), ""},
      {"4 bytes", Who::kMember, Sized(kReadyOrPosition, 4), "position"},
      {"5 bytes", Who::kMember, Sized(kReadyOrPosition, 5), "ready"},
      {"6 bytes", Who::kMember, Sized(kReadyOrPosition, 6), "position"},
      {"7 bytes", Who::kMember, Sized(kReadyOrPosition, 7), ""},
      {"a short type in 12 bytes", Who::kMember, Sized(kReadyOrPosition, 12), ""},
      {"13 bytes", Who::kMember, Sized(kReadyOrPosition, 13), ""},
      {"a long type in 11 bytes", Who::kMember, Sized(kScore, 11), ""},
      {"a long type in 12 bytes", Who::kMember, kScore, "score"},
      {"a long type in 13 bytes", Who::kMember, Sized(kScore, 13), ""},
      {"a long type in 5 bytes", Who::kMember, Sized(kScore, 5), ""},
      {"type 2, unknown", Who::kMember, Sized({2, 1, 0x40, 0x01}, 5), ""},
      {"type 44, unknown", Who::kMember, Sized({44, 1, 0x40, 0x01}, 5), ""},
      {"a position during the level's opening pause", Who::kMember, Sized(kReadyOrPosition, 4),
       "", [](TForm1& f) { f.Timer2.SetEnabled(true); }},
      // Who may send.
      {"a fish from the host", Who::kHost, kFish, "fish"},
      {"a fish from a member", Who::kMember, kFish, ""},
      {"a fish from the member who spawns while neither the host nor Bob plays", Who::kMember,
       kFish, "fish", [&](TForm1& f) { bob.Host().Playing = false, f.InMatch = false; }},
      {"a fish under the id of a live one", Who::kHost, Long(39, 7, 1, 300, 3), ""},
      {"an object under the id of a live one", Who::kHost, Long(32, 42, 1, 300, 3), ""},
      {"an object from the host", Who::kHost, kObject, "object"},
      {"an object from a member", Who::kMember, kObject, ""},
      {"this peer's own message", Who::kSelf, Short(37, 1), ""},
      {"a player not in the session", Who::kStranger, Short(37, 1), ""},
      {"a ready reply to this peer's join", Who::kMember, Short(23, 1), "ready",
       [](TForm1& f) { f.JoinWaiting = true; }},
      {"a ready reply nobody asked for", Who::kMember, Short(23, 1), ""},
      // Ranges of what a spawn carries, and how many live at once.
      {"fish kind 0", Who::kHost, Long(39, 9, 0, 300, 3), ""},
      {"fish kind 10", Who::kHost, Long(39, 9, 10, 300, 3), "fish"},
      {"fish kind 11", Who::kHost, Long(39, 9, 11, 300, 3), ""},
      {"fish speed -129", Who::kHost, Long(39, 9, 1, 300, -129), ""},
      {"fish speed -128", Who::kHost, Long(39, 9, 1, 300, -128), "fish"},
      {"fish speed -1", Who::kHost, Long(39, 9, 1, 300, -1), "fish"},
      {"fish speed 0", Who::kHost, Long(39, 9, 1, 300, 0), ""},
      {"fish speed 1", Who::kHost, Long(39, 9, 1, 300, 1), "fish"},
      {"fish speed 127", Who::kHost, Long(39, 9, 1, 300, 127), "fish"},
      {"fish speed 128", Who::kHost, Long(39, 9, 1, 300, 128), ""},
      {"object kind 0", Who::kHost, Long(32, 50, 0, 300, 3), ""},
      {"object kind 5", Who::kHost, Long(32, 50, 5, 300, 3), "object"},
      {"object kind 6", Who::kHost, Long(32, 50, 6, 300, 3), ""},
      {"object speed 128", Who::kHost, Long(32, 50, 1, 300, 128), ""},
      {"the tenth fish", Who::kHost, kFish, "fish", [&](TForm1&) { bob.FillFish(9); }},
      {"an eleventh fish", Who::kHost, kFish, "", [&](TForm1&) { bob.FillFish(10); }},
      {"the tenth object", Who::kHost, kObject, "object", [&](TForm1&) { bob.FillObjects(9); }},
      {"an eleventh object", Who::kHost, kObject, "", [&](TForm1&) { bob.FillObjects(10); }},
      // A catch names a live id.
      {"a catch of fish 7, live", Who::kMember, Short(33, 7), "fish hooked"},
      {"a catch of fish 8, not live", Who::kMember, Short(33, 8), ""},
      {"a catch of object 42, live", Who::kMember, Short(34, 42), "object hooked"},
      {"a catch of object 43, not live", Who::kMember, Short(34, 43), ""},
      // Only a level end with its targets met wins the level.
      {"a level end, targets met", Who::kMember, Short(42, 5), "win",
       [](TForm1& f) { f.LevelIntro = true; }},
      {"a level end, reason 4", Who::kMember, Short(42, 4), "",
       [](TForm1& f) { f.LevelIntro = true; }},
      {"a level end, reason 6", Who::kMember, Short(42, 6), "",
       [](TForm1& f) { f.LevelIntro = true; }},
  };
  for (const Case& c : cases) {
    bob.Reset();
    if (c.setup) c.setup(g.Form(1));
    EXPECT_EQ(bob.Deliver(c.from, c.bytes), c.effect) << c.what;
  }
}

// The host numbers its fish 1 to 10 and its objects 1 to 100, the next after the last given,
// past any a live one holds.
TEST(IdCycles, FishRunOneToTenAndObjectsOneToAHundredPastLiveIds) {
  kvtest::Game game;
  TForm1& f = *game.form;
  struct Case {
    bool fish;
    int last;               // the id given last
    std::vector<int> live;  // ids of live sprites
    int next;
  };
  const Case cases[] = {
      {true, 0, {}, 1},      {true, 9, {}, 10},        {true, 10, {}, 1},   {true, 10, {1, 2}, 3},
      {true, 9, {10, 1}, 2}, {false, 0, {}, 1},        {false, 10, {}, 11}, {false, 99, {}, 100},
      {false, 100, {}, 1},   {false, 99, {100, 1}, 2},
  };
  for (const Case& c : cases) {
    f.FishTable.fill(nullptr);
    f.ObjTable.fill(nullptr);
    f.FishCount = f.ObjCount = 0;
    for (int id : c.live) {
      if (c.fish) {
        TFish* s = TFish::Create(f, 0, 0, 1, 0);
        s->NetId = static_cast<std::uint8_t>(id);
        f.FishTable[++f.FishCount] = s;
      } else {
        TObjcts* s = TObjcts::Create(f, 0, 0, 1, 0);
        s->NetId = static_cast<std::uint8_t>(id);
        f.ObjTable[++f.ObjCount] = s;
      }
    }
    (c.fish ? f.FishIdCounter : f.ObjIdCounter) = static_cast<std::uint8_t>(c.last);
    const int next = c.fish ? NextFishId(f) : NextObjectId(f);
    EXPECT_EQ(next, c.next) << (c.fish ? "fish" : "object") << " after " << c.last;
  }
}

}  // namespace
