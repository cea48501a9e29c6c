// The verifier plays each replay with the game's rules and holds it against its submission: a
// whole game the bot played is verified to its score, level and time; replays edited after the
// game (and written again by the game's own writer, so that only playing them can tell) are not.
#include "tools/verify/replay_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "codecs/replay.h"
#include "platform/keys.h"
#include "tests/support/bot_game.h"
#include "tests/support/game_fixture.h"
#include "tests/support/game_folder.h"

namespace {

using Verdict = verify::CheckResult::Verdict;

// Plays one whole game per suite. Every test checks that game's replay, or an edited copy of it,
// against verify::CheckReplay.
class ReplayCheck : public ::testing::Test {
 protected:
  // Playing a whole game is the costly step, so it runs once and all tests read the same LastGame.
  // The verifier gets its own GameFolder rather than the playing game's.
  static void SetUpTestSuite() {
    game_ = new kvtest::Game(5);
    ASSERT_TRUE(kvtest::PlayWholeGame(*game_, 11));
    verifier_folder_ = new kvtest::GameFolder;
  }
  // The pointers are nulled after deletion, so a later suite in the same process finds no stale
  // fixture.
  static void TearDownTestSuite() {
    delete game_;
    delete verifier_folder_;
    game_ = nullptr;
    verifier_folder_ = nullptr;
  }

  static const TForm1::FinishedGame& Last() { return game_->form->LastGame; }
  // Default rules, with game_dir set to the verifier's own folder.
  static verify::CheckRules Rules() {
    verify::CheckRules rules;
    rules.game_dir = verifier_folder_->Dir();
    return rules;
  }
  // A negative score stands for the game's own score. For example, Check(bytes) claims
  // Last().score, while Check(bytes, Last().score + 10) claims a score 10 higher.
  static verify::CheckResult Check(const std::vector<std::uint8_t>& bytes,
                                   std::int64_t score = -1) {
    return verify::CheckReplay(
        bytes, static_cast<std::uint32_t>(score < 0 ? Last().score : score), Rules());
  }

  // The game's replay with `edit` applied to its header and entries, written anew.
  template <typename Edit>
  static std::vector<std::uint8_t> Edited(Edit edit) {
    // Reading and then writing again through replay::Write keeps the edited bytes well formed, so
    // only playing the replay can reveal the edit.
    const auto read = replay::Read(Last().replay);
    replay::Header header = read->header();
    std::vector<replay::Entry> entries = read->All();
    edit(header, entries);
    return replay::Write(header, entries);
  }

  static kvtest::Game* game_;
  static kvtest::GameFolder* verifier_folder_;
};
kvtest::Game* ReplayCheck::game_ = nullptr;
kvtest::GameFolder* ReplayCheck::verifier_folder_ = nullptr;

TEST_F(ReplayCheck, AWholeGameIsVerifiedToItsScoreLevelAndTime) {
  ASSERT_GT(Last().score, 0) << "the bot lands fish";
  const verify::CheckResult r = Check(Last().replay);
  EXPECT_EQ(r.verdict, Verdict::kVerified) << r.reason;
  EXPECT_EQ(r.score, Last().score);
  EXPECT_EQ(r.level, Last().level);
  EXPECT_EQ(r.time_ms, Last().time_ms);
  EXPECT_GT(r.frames, 0u);
}

// What playing the replay finds wrong when it no longer is the game that was played.
const std::set<std::string> kFoundByPlaying = {"score differs", "out of step", "unfinished",
                                               "clock irregular"};

TEST_F(ReplayCheck, EditsAfterTheGameAreCaughtByPlaying) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"the hook never lowered: every frame's states cleared",
       Edited([](replay::Header&, std::vector<replay::Entry>& e) {
         for (replay::Entry& x : e) x.states = 0;
       })},
      {"a timer run's clock moved: the runs of the first second a second later",
       Edited([](replay::Header&, std::vector<replay::Entry>& e) {
         for (replay::Entry& x : e) {
           // Any timed entry earlier than 1000 is moved to exactly 1000; later ones are left
           // alone.
           if (replay::Timed(x.kind) && x.at < 1000) x.at = 1000;
         }
       })},
      {"another seed", Edited([](replay::Header& h, std::vector<replay::Entry>&) { h.seed ^= 1; })},
  };
  for (const Case& c : cases) {
    // Each edited replay must still read, which rules out a format error as the cause of
    // rejection.
    ASSERT_TRUE(replay::Read(c.bytes)) << c.what;
    const verify::CheckResult r = Check(c.bytes);
    EXPECT_EQ(r.verdict, Verdict::kRejected) << c.what;
    // Which of the four reasons appears depends on the edit; the printf line shows which one it
    // was.
    EXPECT_TRUE(kFoundByPlaying.count(r.reason)) << c.what << ": " << r.reason;
    std::printf("%s: %s\n", c.what, r.reason.c_str());
  }
  // The submission's score edited after the game: the replay plays to its own.
  const verify::CheckResult edited = Check(Last().replay, Last().score + 10);
  EXPECT_EQ(edited.verdict, Verdict::kRejected);
  EXPECT_EQ(edited.reason, "score differs");
  // The reported score is the one the replay plays to, not the one that was claimed.
  EXPECT_EQ(edited.score, Last().score);
}

TEST_F(ReplayCheck, OtherBuildsPaceAndLengthAreToldApart) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* reason;
    // Most cases are rejections; only the listed release overrides this with kPending.
    Verdict verdict = Verdict::kRejected;
  };
  const Case cases[] = {
      {"another release", Edited([](replay::Header& h, auto&) { h.game_version = "0.0.1"; }),
       "other version"},
      {"a release the operator listed", Edited([](replay::Header& h, auto&) {
         h.game_version = "0.9.9";
       }),
       "listed version", Verdict::kPending},
      {"other data", Edited([](replay::Header& h, auto&) { h.data_digest ^= 1; }), "other data"},
      {"another pace from the start", Edited([](replay::Header& h, auto&) { h.frame_interval = 15; }),
       "pace changed"},
  };
  verify::CheckRules rules = Rules();
  // 0.9.9 is listed as pending, so that release gives kPending with "listed version", while 0.0.1
  // is rejected as "other version".
  rules.pending_versions = {"0.9.9"};
  for (const Case& c : cases) {
    const verify::CheckResult r =
        verify::CheckReplay(c.bytes, static_cast<std::uint32_t>(Last().score), rules);
    EXPECT_EQ(r.verdict, c.verdict) << c.what;
    EXPECT_EQ(r.reason, c.reason) << c.what;
  }
  rules.pending_versions.clear();
  // A limit one frame below the replay's own frame count is enough to get "too long".
  rules.max_frames = replay::Read(Last().replay)->Frames() - 1;
  EXPECT_EQ(verify::CheckReplay(Last().replay, static_cast<std::uint32_t>(Last().score), rules)
                .reason,
            "too long");
  // The frame limit is restored first, so that "too long" cannot come ahead of the wall-clock
  // check.
  rules.max_frames = verify::kMaxFrames;
  // With a zero wall-clock limit the check gives up at once and reports kPending with "time
  // limit", not a rejection.
  rules.wall_limit = std::chrono::milliseconds(0);
  const verify::CheckResult late =
      verify::CheckReplay(Last().replay, static_cast<std::uint32_t>(Last().score), rules);
  EXPECT_EQ(late.verdict, Verdict::kPending);
  EXPECT_EQ(late.reason, "time limit");
}

// A game where keypad + quickened the frames: its replay is honest about it, and refused.
TEST(ReplayCheckPace, AGamePlayedFasterIsRefused) {
  kvtest::Game g(7);
  while (g.form->MenuSel != 1) g.host.Press(vk::kDown);
  g.host.Press(vk::kReturn);
  g.Frames(100);
  g.host.Press(vk::kAdd);
  // Runs until the game finishes and sets time_ms, for at most 100000 frames.
  for (int i = 0; i < 100000 && g.form->LastGame.time_ms == 0; ++i) g.Frames(1);
  ASSERT_GT(g.form->LastGame.time_ms, 0u);
  // The header still records an interval of 16, as at the start; only playing the replay finds
  // that the pace changed.
  ASSERT_EQ(replay::Read(g.form->LastGame.replay)->header().frame_interval, 16);
  kvtest::GameFolder verifier;
  verify::CheckRules rules;
  rules.game_dir = verifier.Dir();
  const verify::CheckResult r = verify::CheckReplay(
      g.form->LastGame.replay, static_cast<std::uint32_t>(g.form->LastGame.score), rules);
  EXPECT_EQ(r.verdict, Verdict::kRejected);
  EXPECT_EQ(r.reason, "pace changed");
}

}  // namespace
