// Replays: every single-player game is recorded from its start to its end, and the game's own
// rules play the recording back to the same score, level and time, whatever the clock read when
// either began.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/replay_player.h"
#include "codecs/replay.h"
#include "platform/keys.h"
#include "tests/support/bot_game.h"
#include "tests/support/game_fixture.h"

namespace {

struct Played {
  bool played = false;
  std::string failure;
  bool pace_kept = true;
  ReplayPlayer::Outcome outcome;
};

// Plays `bytes` into a fresh game whose clock starts at `start`.
Played PlayBack(const std::vector<std::uint8_t>& bytes, std::uint64_t start) {
  Played p;
  const auto replay = replay::Read(bytes);
  if (!replay) return p;
  kvtest::Game g(99);
  ReplayPlayer player(*g.form, *replay, start);
  player.Start();
  while (player.Step()) {
  }
  p.played = player.Over();
  p.failure = player.Failure();
  p.pace_kept = player.PaceKept();
  p.outcome = player.Result();
  return p;
}

class RecordedGame : public ::testing::Test {
 protected:
  // One whole game for every test of the group: the bot catches fish over a few levels.
  static void SetUpTestSuite() {
    game_ = new kvtest::Game(5);
    ASSERT_TRUE(kvtest::PlayWholeGame(*game_, 11));
    std::printf("a game of %llu ms, level %d, score %d: a replay of %zu bytes\n",
                static_cast<unsigned long long>(Last().time_ms), Last().level, Last().score,
                Last().replay.size());
  }
  static void TearDownTestSuite() {
    delete game_;
    game_ = nullptr;
  }
  static const TForm1::FinishedGame& Last() { return game_->form->LastGame; }
  static kvtest::Game* game_;
};
kvtest::Game* RecordedGame::game_ = nullptr;

TEST_F(RecordedGame, PlaysBackToTheSameScoreLevelAndTimeFromAnyClock) {
  ASSERT_FALSE(Last().replay.empty());
  EXPECT_GT(Last().score, 0) << "the bot lands fish";
  EXPECT_GE(Last().level, 2);
  for (const std::uint64_t start : {std::uint64_t{5}, std::uint64_t{1} << 41, std::uint64_t{123456789}}) {
    const Played p = PlayBack(Last().replay, start);
    EXPECT_TRUE(p.played) << p.failure;
    EXPECT_TRUE(p.pace_kept);
    EXPECT_EQ(p.outcome.score, Last().score);
    EXPECT_EQ(p.outcome.level, Last().level);
    EXPECT_EQ(p.outcome.time_ms, Last().time_ms);
    // The countdown ticked on time, once every 10 ms it ran (but for a part of a tick where it
    // stopped).
    EXPECT_GE(p.outcome.countdown_ticks * 10 * 100, p.outcome.countdown_ms * 99);
  }
}

TEST_F(RecordedGame, IsKeptBesideTheSettings) {
  std::ifstream in(game_->form->ConfigDir + "LastGame.kvr", std::ios::binary);
  const std::vector<std::uint8_t> kept{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
  EXPECT_EQ(kept, Last().replay);
  const auto replay = replay::Read(kept);
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->header().frame_interval, 16);
  EXPECT_FALSE(replay->header().game_version.empty());
  EXPECT_NE(replay->header().data_digest, 0u);
}

TEST(Replays, EveryGameHasASeedOfItsOwn) {
  kvtest::Game g(3);
  ASSERT_TRUE(kvtest::PlayWholeGame(g, 0));
  const auto first = replay::Read(g.form->LastGame.replay);
  g.host.Press(vk::kEscape);  // whatever screen the end left, back towards the menu
  g.form->BuildMainMenu();
  ASSERT_TRUE(kvtest::PlayWholeGame(g, 0));
  const auto second = replay::Read(g.form->LastGame.replay);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->header().seed, second->header().seed);
}

}  // namespace
