// The fisher's boat and tackle: rod, float, line and hook. The local player steers the boat and
// lowers the hook while the down control is held; on release the hook reels itself in, and only
// a rising hook catches.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/game_message.h"
#include "engine/sprite.h"

class GameWorld;

class TUdochka : public TImageSprite {
 public:
  TUdochka(TSprite* parent, GameWorld& world);
  void OnDraw() override;
};

class TLeska : public TImageSprite {
 public:
  TLeska(TSprite* parent, GameWorld& world);
  std::int32_t Bottom = 225;  // the line ends at the hook
  void OnDraw() override;
};

class TKruk : public TImageSprite {
 public:
  TKruk(TSprite* parent, GameWorld& world);
  bool Pulling = false;  // being reeled in: it catches what it touches
  std::uint8_t Owner = 0;

  // `other` as a hook that is being reeled in, or null: only such a hook takes a catch.
  static TKruk* Rising(TSprite* other);
  // A fish or object takes this hook: its owner has a catch; when the owner is the local
  // player, the catch is announced (message type and the catch's id) and its points rise.
  void TakeCatch(GameWorld& world, game_message::ShortType message, std::uint8_t net_id,
                 int points);
};

class TPlayer : public TImageSprite {
 public:
  // `session_name` is the session player's name (code page 1251); unused in single player.
  TPlayer(TSprite* parent, GameWorld& world, int number, const std::string& session_name = {});

  TLeska* Line = nullptr;
  TUdochka* Rod = nullptr;
  TImageSprite* Float = nullptr;
  TKruk* Hook = nullptr;
  bool HasCatch = false;
  bool Reeling = false;
  std::uint8_t Ready = 0;
  std::uint8_t Wins = 0;
  std::uint8_t Number = 0;
  std::string DisplayName;  // at most 8 characters, code page 1251
  std::uint16_t Penalty = 0;
  std::uint32_t PlayerId = 0;
  // In the match and at play (not on "ExitGame?", not on its final standings), as this player
  // last announced; the spawning duty goes to one that plays.
  bool Playing = true;
  std::int32_t Score = 0;  // held masked
  std::int32_t NameOffsetX = 0;
  std::int32_t SentX = 0;
  std::int32_t SentDepth = 0;

  // The score as a plain signed number, and a change to it that keeps it masked.
  std::int32_t PlainScore() const;
  void AddScore(std::int32_t delta);
  void SetPlainScore(std::int32_t plain);

  void KillAll();
  // Rod, float, hook and line take their places around the boat.
  void AttachTackle();
  void OnMove(int moveCount) override;

 private:
  void Steer();
  GameWorld& world_;
};
