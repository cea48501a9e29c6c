// TForm1: the game's one window. It owns every component (drawing surface, frame timer and
// five plain timers, sprite engine, two image lists, input, sounds, music, session, HTTP) and,
// as a GameState, every variable of the game. The world's rules see it only as a GameWorld
// (world/game_world.h). Its handlers are spread over the files of the subsystem they belong
// to: app/ (start-up, frame loop, scene texts, game flow), ui/ (menus, keys and mouse,
// settings, high scores), net/ (messages and lobby).
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/replay.h"
#include "engine/random.h"
#include "engine/timer.h"
#include "platform/host.h"
#include "world/game_world.h"

class TDXSpriteEngine;
class TSpriteEngine;
class TDXImageList;
class TPictureCollectionItem;
class TDXInput;
class TDXWaveList;
class MusicLibrary;
class TDXPlay;
struct TDXPlayPlayer;
namespace platform {
class AudioDevice;
class HttpClient;
}  // namespace platform

// The drawing surface component: the host's back surface plus the display mode.
class TDXDraw {
 public:
  explicit TDXDraw(platform::Host& host) : host_(host) {}
  bool CanDraw() const { return initialized_ && host_.Surface().CanDraw(); }
  platform::DrawSurface& Surface() { return host_.Surface(); }
  bool Initialized() const { return initialized_; }
  void Initialize() { initialized_ = true; }
  void Finalize() { initialized_ = false; }

 private:
  platform::Host& host_;
  bool initialized_ = false;
};

struct FormOptions {
  // The program's folder (empty: the running program's); the data and Config.cfg are found
  // from it by the layout (ui/game_paths.h).
  std::string app_dir;
  // Seeds the generator at start-up and the fresh seeds of single-player games; without it both
  // come from the system.
  std::uint64_t seed = 0;
  bool seed_given = false;  // tests set a seed and this flag for repeatable games
  // When set, Random(n) asks it instead of the generator: tests script the draws they check.
  std::function<int(int)> random;
  // Optional services; when null the game opens its own (sound device, curl HTTP client).
  platform::AudioDevice* audio = nullptr;
  platform::HttpClient* http = nullptr;
  // How Config.cfg is closed after reading; null: the system's close (tests make it fail).
  int (*close_config)(int fd) = nullptr;
  // The world-score server without a trailing "/"; empty: the address the game was built with.
  std::string world_server;
  // Print the frame rate to standard error every 256 frames (for measuring the real window).
  bool log_frame_rate = false;
  // The session provider (an index into the component's list) and search port of the lobby:
  // the game takes the TCP/IP provider and the default port; tests and tools keep their
  // searches on loopback, on ports of their own.
  std::size_t session_provider = 3;
  std::uint16_t session_port = 0;
  // How long a join waits for the members' first answer.
  int join_wait_ms = 3000;
  // The coordinator of Internet games, "http://HOST:PORT" ("" none). Unset: the address the game
  // was built with for the TCP/IP provider, none for the others (tests and tools on loopback).
  std::optional<std::string> coordinator;
  // Told of every message shown in the game's own box (tools that play without a display
  // report them).
  std::function<void(const std::string& utf8_text)> notice_shown;
  // Its HTTP client; null: a curl client that gives up soon, so a dead coordinator costs a search
  // little.
  platform::HttpClient* coordinator_http = nullptr;
  // The client that uploads a game's replay before its world submission, with time-outs of its
  // own; null: `http` when that is given, else a curl client.
  platform::HttpClient* upload_http = nullptr;
  // Single-player games are recorded (their replay is kept beside Config.cfg as LastGame.kvr).
  bool record_games = true;
};

// What a replay that plays gives the game in place of the desktop: the clock, each frame's input
// states, and the moments message boxes were closed (app/replay_player.h).
class ReplayFeed {
 public:
  virtual ~ReplayFeed() = default;
  // The clock of what is being played.
  virtual std::uint64_t Now() const = 0;
  // A frame is due: its input states, or nullopt when the recorded one was skipped.
  virtual std::optional<std::uint8_t> Frame() = 0;
  // The frame is drawn and about to be shown.
  virtual void Drawn(platform::DrawSurface&) {}
  // The game showed a message box; the clock moves on to when it was closed.
  virtual void BoxShown() = 0;
  // The game is over: its score is final.
  virtual void GameOver() = 0;
};

class TForm1 : public platform::EventSink, public GameWorld {
 public:
  TForm1(platform::Host& host, FormOptions options);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // ---- Components -------------------------------------------------------------------------
  platform::Host& Host;
  FormOptions Options;
  // The clock the timers read. While the form handles an event or a run of the timers it holds
  // the time that began it, so a handler sees one time throughout (and a replay can give every
  // handler the time it had); while a replay plays, its clock.
  std::uint64_t GameClock() const;
  ReplayFeed* Playback = nullptr;

 private:
  // Declared before the timers, which read the clock as they are made.
  friend class HeldClock;
  std::uint64_t held_clock_ = 0;
  int clock_holds_ = 0;

 public:
  engine::TimerSet Timers;
  engine::TDXTimer DXTimer1;
  engine::TTimer Timer1, Timer2, Timer3, Timer4, Timer5;
  TDXDraw DXDraw1;
  std::unique_ptr<TDXSpriteEngine> DXSpriteEngine1;
  std::unique_ptr<TDXImageList> DXImageList1;
  std::unique_ptr<TDXImageList> GameImgs;
  std::unique_ptr<TDXInput> DXInput1;
  std::unique_ptr<platform::AudioDevice> OwnedAudio;  // a silent device when none was given
  std::unique_ptr<TDXWaveList> DXWaveList1;
  std::unique_ptr<MusicLibrary> Music;
  std::unique_ptr<TDXPlay> DXPlay1;
  std::unique_ptr<platform::HttpClient> OwnedHttp;  // a curl client when none was given
  platform::HttpClient* UploadHttp = nullptr;       // uploads a game's replay
  std::unique_ptr<platform::HttpClient> OwnedUploadHttp;
  platform::HttpClient* IdHTTP1 = nullptr;
  std::unique_ptr<platform::HttpClient> OwnedCoordinatorHttp;
  platform::HttpClient* CoordinatorHttp = nullptr;

  // ---- What the world's rules see (GameWorld) ----------------------------------------------
  int Random(int n) override;
  void Randomize(std::uint64_t seed) { rng_.Seed(seed); }
  TPictureCollectionItem& GameImage(std::string_view name) override;
  TPictureCollectionItem& GameImage(int index) override;
  TPictureCollectionItem& MenuImage(std::string_view name) override;
  TPictureCollectionItem& MenuImage(int index) override;
  TSpriteEngine& Engine() override;
  platform::DrawSurface& Surface() override;
  const TDXInput& Input() const override;
  // Held: Timer2 runs and Timer1 (the level's countdown) does not.
  bool WorldHeld() const override;
  void HoldWorld() override;
  // Timer2 stops; a single-player level's countdown runs again.
  void ReleaseWorld();
  void CountTimeBonus() override;

  // ---- Start-up and shutdown --------------------------------------------------------------
  void FormCreate();
  void FormCloseQuery();
  void FormDeactivate();
  void DXTimer1Deactivate();
  void DXTimer1Activate();
  void CptClk();
  void WMGetSysCommand(unsigned code);
  // A message the player must close. Alone, in a box that takes the focus from the window; with
  // a session open, in the game's own box over the running game (Notices).
  void ShowMessageBox(const std::string& utf8_text);
  // The message on screen in the game's own box goes; the next one waiting shows.
  void CloseNotice();
  // Why the settings could not be saved when a signal ended the game; empty when they were.
  std::string ShutdownError;

  // ---- Frame loop -------------------------------------------------------------------------
  void DXTimer1Timer(int lag_count);
  void GameStep();
  void CatchTextStep();
  // Standings from the players of the session, or, once this peer's match has ended, from its
  // players then (FinalIds); sorted, with StandingsCount rows.
  void RebuildStandings();
  static StandingsRow StandingsRowOf(const TPlayer& player);
  static void SortStandings(std::array<StandingsRow, 6>& rows, int n, std::int32_t& best,
                            StandingsRow& swap);

  // ---- Scene texts --------------------------------------------------------------------------
  void DrawOptionsTexts();
  void DrawCreditsLine();
  void DrawHiScoresTable();
  void DrawGamesScreen();
  void DrawReadyRoom();
  void DrawEnterIP();
  void DrawEnterName();
  void DrawCatchText();
  void DrawHud();
  void DrawGameOver();
  void DrawQuestion();
  void DrawNotice();
  static constexpr std::int32_t kCreditsTrigger = 'K' + 'L' + 'E' + 'V';
  // A score is a signed number held in 32 bits: one that went below zero shows as negative.
  static std::int64_t DisplayedScore(std::uint32_t plain) {
    return static_cast<std::int32_t>(plain);
  }

  // ---- Game start and end -----------------------------------------------------------------
  void StartGame();
  void EndGame() override;
  // The game's scenery gives way to the menu background and the menu music.
  void TearDownGameScene();
  // The scenery of a game over the menu it replaces (the background, the first `buttons`
  // buttons), the level counter at 0, no pause, no pointer, and the game music.
  void PutUpGameScene(int background, int buttons);
  // A match begins on this machine: the standings panel, the level count and the first level.
  void BeginMatch(std::uint8_t menu_sel_saved);
  // This machine's match is over (its last level, "Да", another's match end, a lost session):
  // the boats go, the open targets count as missed, and the final standings show.
  void ShowFinalStandings();
  // The final table keeps the players of the match as they are now.
  void FreezeStandings();
  // Makes the display copy of every picture a level can show before the first level starts,
  // so that no picture is decoded in the middle of one: the whole game library, the pictures
  // of the sprites now on the scene, and the question a player may open while fishing.
  void PreparePlayPictures();
  void Timer1Timer();
  void Timer2Timer();
  void Timer3Timer();
  void Timer4Timer();
  void Timer5Timer();

  // ---- Menus --------------------------------------------------------------------------------
  void BuildMainMenu();
  void BuildOptionsScreen();
  void BuildHiScoresScreen();
  void BuildHelpScreen();
  void ShowHelpPage(int page);
  int LastHelpPage() const;  // HelpPageCount within the pages the game ships
  // Frees the sprites the current menu screen or dialog put up; a game's are its own.
  void FreeScreenSprites();
  void SetCursorVisible(bool show);
  void ShowPleaseWait();
  void OpenQuestion();  // AskSprite := a new TAsk kQuestionImage
  static constexpr const char* kQuestionImage = "Qtns";
  void FreeQuestion();  // Kill AskSprite

  // ---- Keyboard and mouse -------------------------------------------------------------------
  void DXDraw1MouseMove(unsigned shift, int x, int y);
  void DXDraw1Click();
  void DXDraw1MouseDown(int button, unsigned shift, int x, int y);
  void DXDraw1MouseUp(int button, unsigned shift, int x, int y);
  void FormKeyUp(int key, unsigned shift);
  void FormKeyPress(char ch);  // code page 1251
  void KeyboardClick();

  // ---- Settings file ------------------------------------------------------------------------
  void LoadSettings();
  void SaveSettings();
  void ApplyDisplayMode();

  // ---- High scores --------------------------------------------------------------------------
  void ConfirmName();

  // ---- Sounds and music ---------------------------------------------------------------------
  void PlayWave(const char* name) override;  // only when SoundOn
  void StopWave(const char* name) override;
  void StopAllWaves() override;
  // Loads AppDir + path, plays it and keeps the handle; on failure shows `failure_text` and
  // turns the music off.
  void LoadAndPlaySong(const char* relative_path, const char* failure_text);
  void ResumeMusic(
      const char* failure_text);  // SongPlay of the held handle, or load the menu music
  void StopMusic();

  // ---- Lobby ----------------------------------------------------------------------------------
  void BuildGamesScreen();
  void BuildReadyRoom();
  // The games screen's search of the local network; it ends on "MP", with or without games.
  void SearchLan();
  void CreateGame();
  void JoinGame();
  // False when there is no local player to toggle.
  bool ToggleReady();
  void LevelCountStep();
  void SearchAgain();
  void ConnectToAddress();
  // Session events.
  void DXPlay1AddPlayer(const TDXPlayPlayer& player);
  void DXPlay1DeletePlayer(const TDXPlayPlayer& player);
  void DXPlay1SessionLost();
  void DXPlay1Close();
  // The application's standard error message: the error's text in a message box.
  void ShowError(const std::exception& error);

  // ---- Multiplayer messages -----------------------------------------------------------------
  void DXPlay1Message(const TDXPlayPlayer& from, const std::uint8_t* data, std::size_t size);
  // The position of a session player in the list, which is also its place in PlayerSprites;
  // -1 when it is not in the session.
  int PlayerPosition(std::uint32_t id) const;
  // A player left: its sprite goes and the table closes up with the session's list.
  void RemovePlayerAt(int position);
  // Every player sprite goes, when this peer leaves the session.
  void KillPlayerSprites();
  // The start of the match on a member, after the first acceptable background reply.
  void StartAsMember(std::uint8_t background);
  bool SessionOpen() const;
  // Closes an open session; a close that fails changes nothing.
  void LeaveSession();
  bool IsHost() const override;
  // This peer is in its match and at play (not on "ExitGame?", not on its final standings).
  bool PlayingNow() const;
  // The player who spawns fish and objects for everybody: the host while it plays, else the
  // playing player with the lowest identifier; 0 when nobody plays. Every peer agrees, from
  // the play states the players announce.
  std::uint32_t SpawnerId() const;
  bool Spawns() const override;
  // Tells the others when this peer starts or stops playing (once a frame at most).
  void AnnouncePlayState();
  int SessionPlayerCount() const override;
  std::size_t FoundGameCount() const;  // sessions of the last search
  std::size_t FoundGames = 0;
  // The game's messages (codecs/game_message.h), to every other player; sending a request
  // remembers it in LastSentType.
  void SendShort(game_message::ShortType type, std::uint8_t value) override;
  void SendLong(game_message::LongType type, std::uint8_t b1, std::uint8_t b2, std::uint16_t word,
                std::uint32_t dword) override;
  void SendPosition(std::uint16_t x, std::uint16_t depth) override;

  // ---- EventSink ----------------------------------------------------------------------------
  void OnKeyDown(int vk, unsigned shift) override;
  void OnKeyUp(int vk, unsigned shift) override;
  void OnKeyPress(char32_t ch) override;
  void OnMouseMove(unsigned shift, int x, int y) override;
  void OnMouseDown(int button, unsigned shift, int x, int y) override;
  void OnMouseUp(int button, unsigned shift, int x, int y) override;
  void OnClick() override;
  void OnCloseRequest() override;
  void OnQuitSignal(int signo) override;
  void OnActivate() override;
  void OnDeactivate() override;
  void OnMinimize() override;
  void OnMaximize() override;
  void OnCaptionDoubleClick() override;
  void OnWake() override;
  void OnHandlerError(const std::string& text) override;
  std::uint64_t NextDueMs() override;
  void RunTimers(std::uint64_t now_ms) override;

  // ---- Replays --------------------------------------------------------------------------------
  // The state a single-player game starts from, as a replay's header keeps it (the seed and the
  // build's identity aside).
  replay::Header StartState() const;
  // The game's state and timers as `start` says, the clock at `now` being the game's start.
  void RestoreStartState(const replay::Header& start, std::uint64_t now);
  // The build's identity as replays name it: version, standard library, digest of Data/.
  void StampIdentity(replay::Header& header);
  // The last single-player game that reached its end: its replay (empty when it was not
  // recorded) and how it ended.
  struct FinishedGame {
    std::vector<std::uint8_t> replay;
    std::int32_t score = 0;
    std::uint16_t level = 0;
    std::uint64_t time_ms = 0;  // from its start to its end
  };
  FinishedGame LastGame;

 private:
  void BeginRecording();
  void Record(replay::Kind kind, int x = 0, int y = 0, unsigned shift = 0, int button = 0,
              std::uint8_t states = 0);
  // The game is over: a recording is finished and kept, a replay that plays is told.
  void GameFinished();

  engine::GameRandom rng_;
  engine::GameRandom seeds_;  // the fresh seeds of single-player games
  std::unique_ptr<replay::Writer> recording_;
  std::uint64_t recording_start_ = 0;
  std::uint64_t data_digest_ = 0;
};
