// Every variable of the running game under its own name. The state belongs to one game (TForm1
// derives from it through GameWorld), so tests can run several games in one process. Sprite
// references do not own: the sprite engine does, and a reference is stale after its Kill.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "codecs/game_message.h"
#include "codecs/high_score_table.h"
#include "platform/types.h"

class TFon;
class TLimitTime;
class TVolna;
class TPuzir;
class TToDoFish;
class TFish;
class TObjcts;
class TPlayer;
class TTable;
class TMenuB;
class TFonB;
class TAsk;
class THlp;
class TChk;

// Scores are held exclusive-or'ed with ScoreMask against editing; these are the only ways in
// and out.
constexpr std::uint32_t MaskScore(std::uint32_t plain) { return plain ^ ScoreMask; }
constexpr std::uint32_t UnmaskScore(std::uint32_t held) { return held ^ ScoreMask; }

struct CatchTarget {
  std::uint8_t Kind = 0;
  std::uint16_t Count = 0;
  std::uint16_t CountX = 0;  // x of the counter of fish kind = this entry's index
};

struct StandingsRow {
  std::string Name;         // at most 12 characters, code page 1251
  std::uint32_t Score = 0;  // plain, not masked
  std::int32_t Penalty = 0;
  std::uint8_t Wins = 0;
};

struct GameState {
  // Program, screen and presentation.
  std::string AppDir;     // holds Data/ and Sound/
  std::string ConfigDir;  // holds Config.cfg: AppDir, or the player's folder when installed
  std::string Screen;
  std::uint8_t MenuSel = 0;
  std::uint8_t MenuSelSaved = 0;
  std::uint8_t HintIndex = 0;
  std::uint8_t FrameCounter = 0;
  std::int32_t CreditsKeySum = 0;
  platform::TColor ColorYellow = 0;
  platform::TColor ColorBlue = 0;
  std::int32_t SongHandle = 0;

  // Settings: the fields of the 240-byte record (texts in code page 1251).
  std::uint8_t MusicOn = 1;
  std::uint8_t SoundOn = 1;
  std::uint8_t Windowed = 0;
  std::uint8_t SendToWorld = 0;
  std::string AddText;         // at most 10
  std::string GameName;        // at most 8
  std::string PlayerName;      // at most 8
  std::string LevelCountText;  // at most 2
  HighScoreTable HighScores;
  std::uint8_t HelpPageCount = 7;

  // Menu sprites and text input.
  std::array<TMenuB*, 8> MenuButtons{};  // slots 1..7
  TAsk* AskSprite = nullptr;
  TFonB* OptionsBack = nullptr;
  TFonB* HiScoresBack = nullptr;
  TFonB* HelpBack = nullptr;
  TFonB* LobbyBack = nullptr;
  THlp* HelpSprite = nullptr;
  std::uint8_t HelpPage = 0;
  TChk* CheckBox = nullptr;
  bool AddTextEditing = false;
  bool GameNameEditing = false;
  bool PlayerNameEditing = false;
  bool LevelCountEditing = false;
  std::string EnteredName;  // at most 12
  std::string LevelCountInput;
  std::string ServerIP;
  std::uint8_t IpDots = 0;
  std::uint8_t IpDigits = 0;
  bool Submitting = false;
  std::array<bool, 24> HoverFlags{};
  bool ClickFromMouse = true;
  bool MessageOpen = false;
  bool MouseHeld = false;
  bool MouseMovingRight = false;
  bool MouseMovingLeft = false;
  std::int32_t LastMouseX = 0;

  // Game flow.
  std::uint8_t SinglePlayer = 1;
  std::uint8_t Paused = 0;
  bool EndConfirmed = false;
  bool LeaveToMenu = false;
  bool LevelIntro = false;
  std::uint64_t LevelIntroAt = 0;  // when another's level end brought up the banner (ms)

  // Level.
  std::uint16_t LevelNumber = 0;
  std::int32_t TimeLimit = 0;
  std::int32_t TimeLeft = 0;
  std::array<CatchTarget, 11> CatchTargets{};  // entries 1..10
  std::uint8_t TargetCount = 0;
  std::uint8_t TargetsDone = 0;
  static constexpr std::array<std::uint8_t, 11> FishPoints = {0,  10, 10, 10,  10, 10,
                                                              20, 50, 50, 100, 100};
  std::uint8_t LevelCount = 0;
  std::uint8_t LevelsLeft = 0;

  // Sprites of the running game.
  TFon* Background = nullptr;
  std::uint8_t BackgroundNumber = 0;
  TLimitTime* LimitTimeSprite = nullptr;
  TVolna* WaveSprite = nullptr;
  TPuzir* BubbleSprite = nullptr;
  std::array<TToDoFish*, 11> ToDoIcons{};  // 1..10
  std::array<TFish*, 11> FishTable{};      // 1..10
  std::uint8_t FishCount = 0;
  std::array<TObjcts*, 11> ObjTable{};  // 1..10
  std::uint8_t ObjCount = 0;
  std::uint8_t BottomObjCount = 0;
  std::uint8_t FishIdCounter = 0;
  std::uint8_t ObjIdCounter = 0;
  std::array<TPlayer*, 6> PlayerSprites{};
  std::uint8_t LocalIndex = 0;
  std::uint8_t AddedPlayerIndex = 0;
  TTable* ResultsTable = nullptr;

  // The points rising from the float after a catch.
  bool CatchPopupActive = false;
  std::uint16_t CatchPopupY = 0;
  std::int32_t CatchPopupPoints = 0;
  bool CatchPopupSound = false;

  // Multiplayer lobby and standings.
  std::array<std::string, 10> GamesTable;
  // Rows of GamesTable listed by the coordinator of Internet games rather than found on the
  // network; the table marks them.
  std::array<bool, 10> GamesInternet{};
  // Rows of GamesTable that are games of another version of this game: marked, and not joined.
  std::array<bool, 10> GamesOtherVersion{};
  std::uint8_t GamesSel = 0;
  std::uint8_t PointedGame = 0;
  game_message::Type LastSentType{};  // none sent, or answered
  // The first answer to this peer's join request (a member's ready state); -1 while none came.
  std::int16_t JoinAnswer = -1;
  // This peer waits inside its join for that answer: it answers nobody else's request meanwhile.
  bool JoinWaiting = false;
  // Games (by instance) found running when this peer tried to join; their rows keep the ";".
  std::vector<std::array<std::uint8_t, 16>> RunningGames;
  // This peer's match has started and not yet ended: it answers background requests.
  bool InMatch = false;
  bool StandingsChanged = false;
  std::array<StandingsRow, 6> Standings;
  std::uint8_t StandingsCount = 0;  // rows of Standings the tables show, from the last rebuild
  StandingsRow StandingsSwap;
  std::int32_t StandingsBest = 0;
  // Every player of this peer's match when it ended here, with the last known row of each: the
  // final table keeps them all, whoever leaves later. FinalCount is 0 while the match runs.
  std::array<std::uint32_t, 6> FinalIds{};
  std::array<StandingsRow, 6> FinalRows;
  std::uint8_t FinalCount = 0;

  // Messages shown in the game's own box while a session is open, the first one on screen: the
  // others play on, so no box may stop the frames.
  std::deque<std::string> Notices;  // UTF-8
};
