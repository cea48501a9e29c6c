// The name entry's confirm step against a scripted server: what is sent, what is stored, and
// where the player lands when the server answers and when it does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codecs/cp1251.h"
#include "engine/sprite.h"
#include "scores/score_game.h"
#include "ui/menu_widgets.h"
#include "ui/world_score.h"
#include "world/level.h"
#include "world/scenery.h"

namespace {

using kvtest::Row;
using kvtest::RowInFile;
using kvtest::RowInMemory;

std::string Cp(const char* utf8) { return cp1251::FromUtf8(utf8); }

// Records what the name entry looked like at each request: the waiting text must already be on
// screen while the game waits for the server.
class ProbeHttp : public platform::ScriptedHttpClient {
 public:
  struct Seen {
    bool submitting;
    bool box_visible;
    std::uint8_t frame;
  };
  TForm1* form = nullptr;
  std::vector<Seen> seen;

  std::string Get(const std::string& url) override {
    if (form) seen.push_back({form->Submitting, form->CheckBox->Visible, form->FrameCounter});
    return ScriptedHttpClient::Get(url);
  }
};

// The text inside a submission address, decoded the way the server reads it.
std::optional<std::string> SentText(const TForm1& f, const std::string& url) {
  const std::string prefix = SubmissionUrl(f.Options.world_server, "");
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  const auto bits = SymbolsToBits(url.substr(prefix.size()));
  if (!bits) return std::nullopt;
  return BitsToBytes(*bits);
}

// A game on the name entry after scoring 950 (between the fresh table's 1000 and 900), with
// "Рыбак" typed.
struct NameEntry : kvtest::Game {
  explicit NameEntry(platform::HttpClient* client = nullptr)
      : Game(1, true, [client](FormOptions& o) {
          if (client) o.http = client;
        }) {
    kvtest::PlayToTheEnd(*this, 950);
    host.Type("Рыбак");
  }
  TForm1& F() { return *form; }
  void TickBox() { host.Click(kvtest::kCheckBoxX, kvtest::kCheckBoxY); }
  void Confirm() { host.Press(vk::kReturn); }
};

TEST(ConfirmName, UntickedBoxSendsNothingAndOpensTheTableOnTheNewRow) {
  NameEntry g;
  TForm1& f = g.F();
  ASSERT_EQ(f.Screen, "EnterName");
  ASSERT_EQ(f.SendToWorld, 0);
  g.Confirm();

  EXPECT_TRUE(g.http.Requests().empty());
  EXPECT_EQ(f.Screen, "HiScores");
  EXPECT_EQ(f.MenuSel, 3);
  // Below 1000, above 900; the old rows 2 to 9 move down and the old row 10 (100) is gone.
  const std::string fresh = Cp("Клёвик");
  const std::vector<std::uint8_t> file = kvtest::FileBytes(g.folder.Config());
  ASSERT_EQ(file.size(), 240u);
  const std::uint32_t expected[10] = {1000, 950, 900, 800, 700, 600, 500, 400, 300, 200};
  for (int r = 1; r <= 10; ++r) {
    const Row want = r == 2 ? Row{Cp("Рыбак"), 950} : Row{fresh, expected[r - 1]};
    EXPECT_EQ(RowInMemory(f, r), want) << "row " << r;
    EXPECT_EQ(RowInFile(file, r), want) << "row " << r << " in the file";
  }

  // The game is gone and the menu's scenery is back.
  EXPECT_EQ(f.AskSprite, nullptr);
  EXPECT_FALSE(f.CheckBox->Visible);
  EXPECT_FALSE(f.Submitting);
  EXPECT_EQ(f.WaveSprite, nullptr);
  EXPECT_EQ(f.LimitTimeSprite, nullptr);
  g.Frames(2);
  EXPECT_EQ(f.PlayerSprites[0], nullptr);
  int game_sprites = 0;
  TSpriteEngine& e = f.Engine();
  for (int i = 0; i < e.Count(); ++i) {
    const TSprite* s = e.Items(i);
    game_sprites += dynamic_cast<const TPlayer*>(s) || dynamic_cast<const TVolna*>(s) ||
                    dynamic_cast<const TLimitTime*>(s) || dynamic_cast<const TAsk*>(s);
  }
  EXPECT_EQ(game_sprites, 0);
  EXPECT_EQ(f.Background->Weed1, nullptr);  // kind 0: the menu's, without weeds
  EXPECT_EQ(f.Screen, "HiScores");
}

TEST(ConfirmName, TickedBoxSubmitsWhileTheWaitingTextShowsThenStores) {
  ProbeHttp probe;
  probe.QueueResponse("OK|1|2|3|tok|x");
  probe.QueueResponse("thanks");
  NameEntry g(&probe);
  TForm1& f = g.F();
  probe.form = &f;
  f.AddText = Cp("Пруд");
  g.TickBox();
  ASSERT_EQ(f.SendToWorld, 1);
  const std::uint8_t frame_before = f.FrameCounter;
  g.Confirm();

  const auto& urls = probe.Requests();
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0], VersionCheckUrl(f.Options.world_server));
  // The game's replay went under the same token; that nobody took it held nothing up.
  ASSERT_EQ(probe.Posts().size(), 1u);
  EXPECT_EQ(probe.Posts()[0].url, ReplayUploadUrl(f.Options.world_server, "tok"));
  const std::string& sent = probe.Posts()[0].body;
  ASSERT_FALSE(f.LastGame.replay.empty());
  EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.end()), f.LastGame.replay);
  std::string want =
      "type=0|name=" + Cp("Рыбак") + "|score=950|key=X|p=tok|add=" + Cp("Пруд") + "|z=";
  while (want.size() % 5 != 0) want += '0';
  EXPECT_EQ(SentText(f, urls[1]), want);
  for (const ProbeHttp::Seen& s : probe.seen) {
    EXPECT_TRUE(s.submitting);
    EXPECT_FALSE(s.box_visible);
    EXPECT_NE(s.frame, frame_before);  // a frame was drawn after the waiting text was set
  }

  EXPECT_EQ(f.Screen, "HiScores");
  EXPECT_FALSE(f.Submitting);
  EXPECT_TRUE(g.host.Messages().empty());
  EXPECT_EQ(RowInMemory(f, 2), (Row{Cp("Рыбак"), 950}));
  const std::vector<std::uint8_t> file = kvtest::FileBytes(g.folder.Config());
  EXPECT_EQ(RowInFile(file, 2), (Row{Cp("Рыбак"), 950}));
  EXPECT_EQ(file.at(3), 1);  // the ticked box is remembered
}

TEST(ConfirmName, NoAnswerKeepsTheNameEntryAndARetryStoresOnce) {
  // Anything that does not begin with "OK" is no answer: nothing at all, an error, half of it.
  for (const char* answer : {"", "NO|1|2|3|tok|", "O"}) {
    SCOPED_TRACE(answer);
    NameEntry g;
    TForm1& f = g.F();
    g.http.QueueResponse(answer);
    g.TickBox();
    const HighScoreTable before = f.HighScores;
    const std::vector<std::uint8_t> file_before = kvtest::FileBytes(g.folder.Config());
    g.Confirm();

    EXPECT_EQ(g.http.Requests().size(), 1u);  // the version check only
    EXPECT_EQ(g.host.Messages(), std::vector<std::string>{"Can't connect to server!"});
    EXPECT_EQ(f.Screen, "EnterName");
    EXPECT_FALSE(f.Submitting);
    EXPECT_FALSE(f.MessageOpen);
    EXPECT_TRUE(f.CheckBox->Visible);
    EXPECT_NE(f.AskSprite, nullptr);
    EXPECT_EQ(f.EnteredName, Cp("Рыбак"));
    for (int r = 1; r <= 10; ++r)
      EXPECT_EQ(RowInMemory(f, r).score, before[r - 1].score_masked ^ ScoreMask);
    EXPECT_EQ(kvtest::FileBytes(g.folder.Config()), file_before);

    g.http.QueueResponse("OK|a|b|c|tok2|");
    g.http.QueueResponse("");  // the submission's own answer does not matter
    g.Confirm();
    EXPECT_EQ(g.http.Requests().size(), 3u);
    EXPECT_EQ(g.host.Messages().size(), 1u);
    EXPECT_EQ(f.Screen, "HiScores");
    EXPECT_EQ(RowInMemory(f, 2), (Row{Cp("Рыбак"), 950}));
    EXPECT_EQ(RowInMemory(f, 3).score, 900u);
  }
}

TEST(ConfirmName, UntickingAfterAFailureStoresWithoutAsking) {
  NameEntry g;
  TForm1& f = g.F();
  g.TickBox();
  g.Confirm();
  ASSERT_EQ(f.Screen, "EnterName");
  g.TickBox();
  ASSERT_EQ(f.SendToWorld, 0);
  g.Confirm();
  EXPECT_EQ(g.http.Requests().size(), 1u);
  EXPECT_EQ(f.Screen, "HiScores");
  EXPECT_EQ(RowInMemory(f, 2), (Row{Cp("Рыбак"), 950}));
}

TEST(ConfirmName, FailedSaveStillLeavesTheNameEntrySoTheScoreIsNotEnteredTwice) {
  NameEntry g;
  TForm1& f = g.F();
  // A folder where the file should be: the save cannot create it.
  std::filesystem::remove(g.folder.Config());
  std::filesystem::create_directory(g.folder.Config());
  EXPECT_ANY_THROW(g.Confirm());
  EXPECT_EQ(f.Screen, "HiScores");
  int rows = 0;
  for (int r = 1; r <= 10; ++r) rows += RowInMemory(f, r).name == Cp("Рыбак");
  EXPECT_EQ(rows, 1);
}

}  // namespace
