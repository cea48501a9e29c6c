// One player's game in a process of its own: a headless TForm1 whose clock follows real time,
// driven by one-line commands and reporting what a player would notice, one line each.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/form.h"
#include "platform/audio/recording_audio_device.h"
#include "platform/headless_host.h"
#include "tools/match/bot.h"

namespace match {

struct PeerOptions {
  std::filesystem::path game_dir;  // the folder with Data/ and Sound/
  std::size_t provider = 0;        // loopback unless told otherwise
  std::uint16_t port = 0;
  std::uint32_t seed = 1;
  // The coordinator of Internet games; unset: the game's own rule (none on loopback).
  std::optional<std::string> coordinator;
  unsigned ways = 7;  // the ways links may take
  // The folder the game writes in, made now and removed at the end; empty: a new one in the
  // temporary folder.
  std::filesystem::path scratch;
};

class PeerGame {
 public:
  explicit PeerGame(const PeerOptions& options);
  ~PeerGame();
  PeerGame(const PeerGame&) = delete;
  PeerGame& operator=(const PeerGame&) = delete;

  TForm1& Form() { return *form_; }
  platform::HeadlessHost& Host() { return host_; }

  // Brings the game's clock toward real time, running the frames and timers that fell due, a
  // few at most; true while it is still behind.
  bool CatchUp();
  // Carries out one command; false for a command it does not know. Commands:
  //   names GAME PLAYER   (the player's name is the rest of the line, spaces and all)
  //   lobby   create   join [ROW]   address A.B.C.D   search
  //   ready   start   levels N   key VK   escape
  //   bot SEED      a bot plays this player's match
  //   report        prints the standings the last frame showed, a line per row as drawn:
  //                 "row RANK WINS SCORE MISSED NET NAME" in the final table, "row RANK SCORE
  //                 NAME" during play (the name last, as drawn); then "end"
  //   leave         leaves the running match as a player does ("left", or "refused SCREEN")
  //   links         how each other player is reached: "links NAME:WAY ..." (direct, punched,
  //                 relayed)
  //   focus 0|1     the window loses (0) or regains (1) the focus to another program's
  //   frames        prints the frames drawn so far: "frames N"
  bool Command(const std::string& line);
  // Lines about what changed since the last call: "screen S", "players N NAME...", "host",
  // "message TEXT", "games N NAME...", "started" (the match began), "level N", "score N"
  // (this player's), "final" (its final standings show).
  std::vector<std::string> Changes();

 private:
  static constexpr int kFramesPerCall = 4;

  void Report();
  bool Leave();
  void Select(int sel);
  void Choose(int sel);

  std::filesystem::path scratch_;
  platform::HeadlessHost host_;
  platform::RecordingAudioDevice audio_;
  std::unique_ptr<TForm1> form_;
  std::uint64_t started_ms_ = 0;
  std::uint64_t clock_at_start_ = 0;
  std::string last_screen_;
  std::string last_players_;
  std::string last_games_;
  bool was_host_ = false;
  bool was_in_match_ = false;
  bool was_final_ = false;
  int last_level_ = 0;
  std::int32_t last_score_ = 0;
  std::unique_ptr<Bot> bot_;
  std::size_t messages_seen_ = 0;
  std::vector<std::string> notices_;  // shown in the game's own box since the last Changes
};

}  // namespace match
