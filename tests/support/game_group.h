// Several whole games in one test, playing each other over real sessions on loopback. Their
// clocks move together, frame by frame, with a moment for the network after each step; while
// one of them waits inside a handler for the network (a join), the others keep running
// through its host's wait hook.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/dxplay.h"
#include "platform/keys.h"
#include "tests/support/game_fixture.h"
#include "world/player.h"

namespace kvtest {

class GameGroup {
 public:
  // `port`: the search port of this test's sessions (they take the next ones up); every game
  // searches on loopback only.
  GameGroup(int count, std::uint16_t port, std::uint32_t seed = 1) {
    for (int i = 0; i < count; ++i) {
      games_.push_back(std::make_unique<Game>(seed + static_cast<std::uint32_t>(i), true,
                                              [port](FormOptions& o) {
                                                o.session_provider = 0;
                                                o.session_port = port;
                                                // A join waits for its answer, however late.
                                                o.join_wait_ms = kJoinWaitMs;
                                              }));
      held_.push_back(false);
      at_wait_.emplace_back();
    }
    for (int i = 0; i < count; ++i) {
      games_[i]->host.SetWaitHook([this, i](int) { WhileWaiting(i); });
    }
  }
  ~GameGroup() {
    for (auto& g : games_) g->host.SetWaitHook({});
  }
  GameGroup(const GameGroup&) = delete;
  GameGroup& operator=(const GameGroup&) = delete;

  Game& operator[](int i) { return *games_[i]; }
  TForm1& Form(int i) { return *games_[i]->form; }
  platform::HeadlessHost& Host(int i) { return games_[i]->host; }
  int Size() const { return static_cast<int>(games_.size()); }

  // A held game's clock and events stand still (it is busy, or slow to answer).
  void Hold(int i, bool held) { held_[i] = held; }

  // Runs `action` once, as soon as game `i` next waits for the network inside a handler; the
  // other games stand still while it runs (a wait it starts passes their time alone).
  void AtWait(int i, std::function<void()> action) { at_wait_[i] = std::move(action); }

  // Every game that is not held runs `ms` of its clock, one frame at a time.
  void Advance(int ms) {
    for (int t = 0; t < ms; t += kStepMs) Step(kStepMs, -1);
  }

  // Runs frames until `done` holds, for at most `max_ms` of game time; then waits as
  // UntilDelivered does, since on a busy machine the network threads lag far behind the games.
  // False when `done` never held.
  bool RunUntil(const std::function<bool()>& done, int max_ms = 10000) {
    for (int t = 0; t <= max_ms; t += kStepMs) {
      if (done()) return true;
      Step(kStepMs, -1);
    }
    return UntilDelivered(done);
  }

  // Takes what the network delivers, the clocks standing still, until `done` holds: nothing
  // in the games moves meanwhile. False after a minute of real time.
  bool UntilDelivered(const std::function<bool()>& done) {
    const auto real_end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < real_end) {
      if (done()) return true;
      Step(0, -1);
    }
    return done();
  }

  // How long a join waits for its answer in these games: long enough for any machine; a test
  // that reads the clock around a join compares with it.
  static constexpr int kJoinWaitMs = 600000;

 private:
  static constexpr int kStepMs = 16;

  void Step(int ms, int except) {
    for (int i = 0; i < Size(); ++i) {
      if (i == except || held_[i]) continue;
      games_[i]->host.Advance(static_cast<std::uint64_t>(ms));
    }
    // The network threads deliver in real time; a short pause lets a step's messages arrive.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }

  // Game `waiting` is blocked in a handler: the others go on, and its clock moves with theirs.
  void WhileWaiting(int waiting) {
    if (depth_ > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      games_[waiting]->host.Skip(4);
      return;
    }
    ++depth_;
    if (auto action = std::exchange(at_wait_[waiting], nullptr)) action();
    Step(4, waiting);
    games_[waiting]->host.Skip(4);
    --depth_;
  }

  std::vector<std::unique_ptr<Game>> games_;
  std::vector<bool> held_;
  std::vector<std::function<void()>> at_wait_;
  int depth_ = 0;
};

// Sends from this game more messages than a peer holds unread for one player (messages no game
// reads): a peer whose game does not take them drops the sender from the session.
inline void FloodSession(TForm1& f) {
  const std::uint8_t junk[12] = {99};
  for (int i = 0; i < 12000 && f.SessionOpen(); ++i) f.DXPlay1->SendMessage(0, junk, sizeof junk);
}

// Picks a control of game `i` by its selection number and presses Enter, as the arrow keys would.
inline void Choose(GameGroup& g, int i, int sel) {
  g.Form(i).MenuSel = static_cast<std::uint8_t>(sel);
  g.Host(i).Press(vk::kReturn);
}

// Game `i` searches for games, from the main menu (its games screen searches at once) or on
// the games screen ("Обновить"), and as a player would, searches again until `games` games
// are listed: a search waits a fixed while for answers, which a busy machine may send too
// late. False when they never were.
inline bool FindGames(GameGroup& g, int i, std::size_t games = 1) {
  Choose(g, i, g.Form(i).Screen == "MP" ? 5 : 7);
  for (int tries = 0; tries < 30 && g.Form(i).FoundGameCount() < games; ++tries) {
    g.Advance(100);
    Choose(g, i, 5);
  }
  return g.Form(i).Screen == "MP" && g.Form(i).FoundGameCount() == games;
}

// Game 0 hosts "Pond" as names[0]; the others find it and join as names[i]; all get ready and
// game 0 starts a match of `levels` levels. Returns when every game plays the first level, its
// opening pause over (a failed assertion otherwise).
inline void StartMatch(GameGroup& g, const std::vector<std::string>& names, int levels) {
  const int n = g.Size();
  for (int i = 0; i < n; ++i) g.Form(i).PlayerName = names.at(static_cast<std::size_t>(i));
  g.Form(0).GameName = "Pond";
  g.Form(0).LevelCountText = std::to_string(levels);
  Choose(g, 0, 7);
  Choose(g, 0, 2);
  ASSERT_EQ(g.Form(0).Screen, "MP2");
  for (int i = 1; i < n; ++i) {
    ASSERT_TRUE(FindGames(g, i)) << i;
    Choose(g, i, 1);
    ASSERT_EQ(g.Form(i).Screen, "MP2") << i;
  }
  for (int i = 0; i < n; ++i) Choose(g, i, 2);
  ASSERT_TRUE(g.RunUntil([&] {
    for (int p = 1; p < n; ++p) {
      if (!g.Form(0).PlayerSprites[p] || g.Form(0).PlayerSprites[p]->Ready != 1) return false;
    }
    return true;
  }));
  Choose(g, 0, 1);
  ASSERT_TRUE(g.RunUntil([&] {
    for (int i = 0; i < n; ++i) {
      if (g.Form(i).Screen != "Game" || !g.Form(i).InMatch || g.Form(i).LevelIntro) return false;
    }
    return true;
  }));
}

}  // namespace kvtest
