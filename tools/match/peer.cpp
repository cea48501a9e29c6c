/*
 * Runs one player's game headlessly in its own process. The constructor prepares a scratch game
 * folder and builds the form with a seeded session on the given provider and port. CatchUp then
 * advances the form's clock in 16 ms frames toward the real time elapsed, letting the bot play
 * each frame first. Command turns one text line into menu key presses or printed answers. Changes
 * compares the form with the values last seen and returns only the differences, so a caller keeps
 * alternating these three calls on one object.
 */
#include "tools/match/peer.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "codecs/cp1251.h"
#include "net/dxplay.h"
#include "platform/keys.h"
#include "tools/common/scratch_game.h"
#include "tools/common/standings_on_screen.h"
#include "world/level.h"
#include "world/player.h"

namespace match {
namespace {

std::uint64_t RealMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::filesystem::path Scratch(const PeerOptions& options) {
  // Without a given folder a new one is made under "klevaria-peer"; either way the returned path
  // becomes scratch_, which the destructor removes.
  if (options.scratch.empty()) return tools::MakeScratchGame(options.game_dir, "klevaria-peer");
  tools::MakeScratchGameAt(options.game_dir, options.scratch);
  return options.scratch;
}

}  // namespace

PeerGame::PeerGame(const PeerOptions& options) : scratch_(Scratch(options)) {
  FormOptions fo;
  fo.app_dir = scratch_.string() + "/";
  fo.seed = options.seed;
  fo.seed_given = true;
  fo.audio = &audio_;
  fo.session_provider = options.provider;
  fo.session_port = options.port;
  fo.coordinator = options.coordinator;
  // Messages shown in the game's own box are reported as the desktop's are.
  fo.notice_shown = [this](const std::string& text) { notices_.push_back(text); };
  form_ = std::make_unique<TForm1>(host_, fo);
  form_->DXPlay1->Ways = options.ways;
  form_->FormCreate();
  // Both clocks are noted only after FormCreate, so the time FormCreate spends is not counted as
  // time the game fell behind.
  started_ms_ = RealMs();
  clock_at_start_ = host_.NowMs();
}

PeerGame::~PeerGame() {
  form_.reset();
  std::error_code ec;
  std::filesystem::remove_all(scratch_, ec);
}

bool PeerGame::CatchUp() {
  // Example: clock_at_start_ 1000 and 100 ms of real time give a target of 1100; from 1000, four
  // frames reach 1064, and true is returned because 1080 <= 1100.
  const std::uint64_t target = clock_at_start_ + (RealMs() - started_ms_);
  // A frame at a time, so the bot sees every frame before the next; a part of a frame waits
  // for the next call. A few frames a call at most: a game that a busy machine leaves behind
  // real time still hears its commands and tells what changed without delay.
  for (int frames = 0; frames < kFramesPerCall && host_.NowMs() + 16 <= target; ++frames) {
    if (bot_) bot_->Play(*form_, host_);
    host_.Advance(16);
  }
  // A blocking handler moved the clock past real time; real time catches up with it.
  if (host_.NowMs() > target) started_ms_ -= host_.NowMs() - target;
  return host_.NowMs() + 16 <= target;
}

void PeerGame::Select(int sel) {
  // At most 8 presses, so a selection the menu never reaches ends the loop instead of hanging.
  for (int i = 0; i < 8 && form_->MenuSel != sel; ++i) host_.Press(vk::kDown);
}

void PeerGame::Choose(int sel) {
  Select(sel);
  host_.Press(vk::kReturn);
}

bool PeerGame::Command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  TForm1& f = *form_;
  if (verb == "names") {
    std::string game, player;
    in >> game;
    // Skips the single space after the game name, so the player's name keeps any later spaces;
    // both names are then cut to 8 characters.
    in.get();
    std::getline(in, player);
    f.GameName = cp1251::FromUtf8(game).substr(0, 8);
    f.PlayerName = cp1251::FromUtf8(player).substr(0, 8);
  } else if (verb == "lobby") {
    Choose(7);
  } else if (verb == "create") {
    Choose(2);
  } else if (verb == "join") {
    int row = 0;
    in >> row;
    // A row above 255 wraps in this cast.
    f.GamesSel = static_cast<std::uint8_t>(row);
    Choose(1);
  } else if (verb == "search") {
    Choose(5);
  } else if (verb == "address") {
    std::string ip;
    in >> ip;
    Select(6);
    host_.Press(vk::kReturn);
    // Dots go in as the period key, and digits as their own character codes.
    for (char c : ip) host_.Press(c == '.' ? vk::kOemPeriod : c);
    host_.Press(vk::kReturn);
  } else if (verb == "ready") {
    Choose(2);
  } else if (verb == "start") {
    Choose(1);
  } else if (verb == "levels") {
    std::string n;
    in >> n;
    Select(3);
    host_.Press(vk::kReturn);
    // Four Backspaces clear the field's old value before N is typed.
    for (int i = 0; i < 4; ++i) host_.Press(vk::kBack);
    for (char c : n) host_.Press(c);
    host_.Press(vk::kReturn);
  } else if (verb == "key") {
    int key = 0;
    in >> key;
    host_.Press(key);
  } else if (verb == "escape") {
    host_.Press(vk::kEscape);
  } else if (verb == "bot") {
    std::uint32_t seed = 1;
    in >> seed;
    bot_ = std::make_unique<Bot>(seed);
  } else if (verb == "report") {
    Report();
  } else if (verb == "links") {
    std::string line = "links";
    for (const auto& [id, way] : f.DXPlay1->LinkWays()) {
      // A link whose ID matches no player adds nothing to the line.
      for (const auto& p : f.DXPlay1->Players())
        if (p.ID == id) line += " " + cp1251::ToUtf8(p.Name) + ":" + way;
    }
    std::printf("%s\n", line.c_str());
  } else if (verb == "focus") {
    int on = 1;
    in >> on;
    if (on != 0) {
      host_.Activate();
    } else {
      host_.Deactivate();
    }
  } else if (verb == "frames") {
    std::printf("frames %d\n", f.DXDraw1.Surface().FlipCount());
  } else if (verb == "leave") {
    if (Leave()) {
      std::printf("left\n");
    } else {
      // The screen name tells the caller why the leave was refused.
      std::printf("refused %s\n", f.Screen.c_str());
    }
  } else {
    return false;
  }
  return true;
}

void PeerGame::Report() {
  for (const tools::ShownRow& row : tools::StandingsOnScreen(host_.FrameTexts()).rows) {
    std::printf("%s\n", tools::RowLine(row).c_str());
  }
  std::printf("end\n");
}

bool PeerGame::Leave() {
  TForm1& f = *form_;
  if (f.Screen != "Game" || !f.InMatch) return false;
  // Escape asks "ExitGame?", "Да" shows our own final standings, and their "OK" leaves.
  if (bot_) bot_.reset();
  // The bot is gone, and the held keys are released, so nothing else moves or presses during the
  // exit.
  host_.HoldKey(vk::kLeft, false);
  host_.HoldKey(vk::kRight, false);
  host_.HoldKey(vk::kDown, false);
  // While Timer2 runs, the leave is refused, and the caller asks again later.
  if (f.Timer2.Enabled()) return false;
  while (!f.Notices.empty()) host_.Press(vk::kReturn);  // a message in the way is closed first
  host_.Press(vk::kEscape);
  if (f.Screen != "ExitGame?") return false;
  host_.Press('Y');
  // After 'Y' the screen stays "Game" with this player's final standings; only reaching "Menu"
  // counts as having left.
  if (f.Screen != "Game") return false;
  host_.Press(vk::kReturn);
  return f.Screen == "Menu";
}

std::vector<std::string> PeerGame::Changes() {
  std::vector<std::string> out;
  TForm1& f = *form_;
  if (f.Screen != last_screen_) {
    last_screen_ = f.Screen;
    out.push_back("screen " + f.Screen);
  }
  std::string players = std::to_string(f.SessionPlayerCount());
  // At most six sprites are named, and empty slots are skipped.
  for (int p = 0; p < f.SessionPlayerCount() && p < 6; ++p) {
    if (f.PlayerSprites[p]) players += " " + cp1251::ToUtf8(f.PlayerSprites[p]->DisplayName);
  }
  if (players != last_players_) {
    last_players_ = players;
    out.push_back("players " + players);
  }
  if (f.IsHost() != was_host_) {
    was_host_ = f.IsHost();
    if (was_host_) out.push_back("host");
  }
  std::string games = std::to_string(f.FoundGameCount());
  for (std::size_t i = 0; i < f.FoundGameCount() && i < f.GamesTable.size(); ++i) {
    games += " " + cp1251::ToUtf8(f.GamesTable[i]);
  }
  // Only the "MP" screen reports games, so a list that changed elsewhere shows on the next visit.
  if (f.Screen == "MP" && games != last_games_) {
    last_games_ = games;
    out.push_back("games " + games);
  }
  // Sent once, when InMatch turns on.
  if (f.InMatch && !was_in_match_) out.push_back("started");
  if (f.InMatch && f.LevelNumber != last_level_) {
    last_level_ = f.LevelNumber;
    out.push_back("level " + std::to_string(last_level_));
  }
  // last_score_ starts at 0, so a score of 0 is not reported until it has changed once.
  if (const TPlayer* me = f.PlayerSprites[f.LocalIndex]; me && me->PlainScore() != last_score_) {
    last_score_ = me->PlainScore();
    out.push_back("score " + std::to_string(last_score_));
  }
  was_in_match_ = f.InMatch;
  // Messages before "final": a lost session shows its final standings at once, and whoever
  // reads the lines must know that first.
  const auto& messages = host_.Messages();
  for (; messages_seen_ < messages.size(); ++messages_seen_) {
    out.push_back("message " + messages[messages_seen_]);
  }
  for (const std::string& text : notices_) out.push_back("message " + text);
  notices_.clear();
  const bool final_shown = f.Screen == "Game" && f.SinglePlayer == 0 && f.Timer2.Enabled() &&
                           !f.LevelIntro && f.ResultsTable && f.ResultsTable->Visible;
  // Sent only on the frame where the final table first appears.
  if (final_shown && !was_final_) out.push_back("final");
  was_final_ = final_shown;
  return out;
}

}  // namespace match
