// Rules of a single fish checked from their geometry and from scripted draws: where the bite zone
// of kind 10 lies, and the speed and side a new fish takes, also as the host announces it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "game_helpers.h"
#include "net/dxplay.h"
#include "support/free_port.h"

namespace {

// Speeds of 21 and more make no step per frame: a placed fish stays where the test put it.
constexpr int kStill = 100;
// A port pair no other test uses while this one runs.
const std::uint16_t kSessionPort = kvtest::PortBase();

// Level 1 running with its countdown stopped, the water emptied and no more spawning, so only
// the test's fish meet the hook.
void CalmGame(kvtest::Playing& p) {
  p.StartAndPlay();
  p.CalmWater();
  p.StopCountdown();
  TSpriteEngine& e = p.F().Engine();
  for (int i = 0; i < e.Count(); ++i) {
    if (dynamic_cast<TFish*>(e.Items(i)) || dynamic_cast<TObjcts*>(e.Items(i))) e.Items(i)->Kill();
  }
  p.Frames(1);
}

// A new fish of `kind` whose draws are scripted: `speed_draw` answers Random(7), `side_draw`
// Random(2) (1: it enters at the left and swims right); every other draw is 0.
TFish* NewFish(TForm1& f, int kind, int speed_draw, int side_draw) {
  f.Options.random = [=](int n) { return n == 7 ? speed_draw : n == 2 ? side_draw : 0; };
  TFish* fish = TFish::Create(f, 0, 0, kind, 0);
  f.Options.random = nullptr;
  return fish;
}

TEST(FishRules, BiteZoneOfKindTenIsItsHeadEnd) {
  // The head leads: a fish swimming left has it at its left edge, one swimming right at its
  // right edge. The 55 pixels at the tail end take a normal catch; the hook's point is 3 pixels
  // right of its X.
  enum End { kHead, kTail };
  struct Case {
    bool swims_right;
    End end;
    int inside;  // pixels from that end to the hook's point
    bool penalty;
  };
  const Case cases[] = {
      {false, kHead, 10, true},  {false, kTail, 55, true}, {false, kTail, 54, false},
      {false, kTail, 20, false}, {true, kHead, 10, true},  {true, kTail, 55, true},
      {true, kTail, 54, false},  {true, kTail, 20, false},
  };
  for (const Case& c : cases) {
    kvtest::Playing p;
    CalmGame(p);
    TFish* fish = NewFish(p.F(), 10, 0, c.swims_right ? 1 : 0);
    ASSERT_EQ(fish->FromRight, !c.swims_right);
    ASSERT_GT(fish->Width, 55 + 10);
    fish->Speed = kStill;
    p.Lower(10);
    // The hook's place after its first step up, when the fish looks at it.
    const int point = p.Hook().X + 3, hy = p.Hook().Y - 6;
    const bool left_end = c.swims_right == (c.end == kTail);
    fish->X = left_end ? point - c.inside : point + c.inside - fish->Width;
    fish->Y = hy;
    const std::string what = std::string(c.swims_right ? "swimming right, " : "swimming left, ") +
                             std::to_string(c.inside) + " from the " +
                             (c.end == kHead ? "head" : "tail");
    p.Frames(1);
    ASSERT_TRUE(fish->Hooked) << what;
    EXPECT_EQ(fish->PenaltyCatch, c.penalty) << what;
    EXPECT_EQ(p.F().CatchPopupPoints, c.penalty ? -50 : 100) << what;
    for (int i = 0; i < 30 && p.Alive(fish); ++i) p.Frames(1);
    EXPECT_FALSE(p.Alive(fish)) << what;
    EXPECT_EQ(p.Score(), c.penalty ? -50 : 100) << what;
  }
}

// A second peer on loopback that records the game messages it receives.
class Listener {
 public:
  Listener() : play([this] { woken = true; }) {
    play.TCPIPSetting.Port = kSessionPort;
    play.OnMessage = [this](const TDXPlayPlayer&, const std::uint8_t* data, std::size_t size) {
      messages.emplace_back(data, data + size);
    };
    play.SelectProvider(play.Providers()[0]);
  }
  ~Listener() { play.Close(); }
  // Runs receive passes here and on `host` until `done` holds; false after a minute.
  bool PumpUntil(TDXPlay& host, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      host.HandleWake();
      if (woken.exchange(false)) play.HandleWake();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::atomic<bool> woken{false};
  TDXPlay play;
  std::vector<std::vector<std::uint8_t>> messages;
};

TEST(FishRules, NewFishSwimAtThreeToNineTowardsTheFarSide) {
  kvtest::Playing g;
  CalmGame(g);
  TForm1& f = g.F();
  struct Case {
    int speed_draw, side_draw;
    int speed;  // positive swims right
  };
  const Case cases[] = {
      {0, 1, 3},  {0, 0, -3}, {1, 1, 4}, {2, 0, -5}, {3, 1, 6},
      {4, 0, -7}, {5, 1, 8},  {6, 1, 9}, {6, 0, -9},
  };
  // Alone, then as the host of a session with one more player, who hears every spawn.
  for (const bool host : {false, true}) {
    std::unique_ptr<Listener> peer;
    if (host) {
      peer = std::make_unique<Listener>();
      f.DXPlay1->TCPIPSetting.Port = kSessionPort;
      f.DXPlay1->SelectProvider(f.DXPlay1->Providers()[0]);
      f.DXPlay1->Open(true, "Pond", "Ann");
      peer->play.EnumSessions();
      peer->play.Open(false, "Pond", "Bob");
      ASSERT_TRUE(peer->PumpUntil(*f.DXPlay1, [&] { return f.SessionPlayerCount() == 2; }));
      f.SinglePlayer = 0;
      f.InMatch = true;  // the host plays its match: the fish are its to make
      ASSERT_TRUE(f.IsHost());
      ASSERT_TRUE(f.Spawns());
    }
    for (const Case& c : cases) {
      const std::string what = (host ? "host, draws " : "alone, draws ") +
                               std::to_string(c.speed_draw) + " and " + std::to_string(c.side_draw);
      TFish* fish = NewFish(f, 3, c.speed_draw, c.side_draw);
      EXPECT_EQ(fish->Speed, c.speed) << what;
      EXPECT_EQ(fish->FromRight, c.speed < 0) << what;
      EXPECT_EQ(fish->X, c.speed < 0 ? 805 : -fish->Width - 5) << what;
      EXPECT_EQ(fish->Y, 230) << what;
      if (host) {
        ASSERT_TRUE(peer->PumpUntil(*f.DXPlay1, [&] { return !peer->messages.empty(); })) << what;
        // 39: fish id, kind, Y, and the speed as a signed 32-bit number.
        std::vector<std::uint8_t> spawn = {39, fish->NetId, 3, 0, 230, 0, 0, 0};
        for (int shift = 0; shift < 32; shift += 8) {
          spawn.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(c.speed) >> shift));
        }
        EXPECT_EQ(peer->messages.front(), spawn) << what;
        peer->messages.erase(peer->messages.begin());
      }
      fish->Kill();
    }
    if (host) {
      f.SinglePlayer = 1;
      f.DXPlay1->Close();
    }
  }
}

}  // namespace
