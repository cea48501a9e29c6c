// GameWorld: what the rules of the fishing world see of the game around them. The game's state
// is plain data, read and written directly as the rules are written; everything else the rules
// need is one of the few calls below. TForm1 is the implementation.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs/game_message.h"
#include "world/game_state.h"

class TPictureCollectionItem;
class TSpriteEngine;
class TDXInput;
namespace platform {
class DrawSurface;
}  // namespace platform

class GameWorld : public GameState {
 public:
  virtual ~GameWorld() = default;

  // The game's one random generator: Random(n) yields 0 .. n - 1.
  virtual int Random(int n) = 0;

  // Pictures by name or by index: the game's library and the menus'.
  virtual TPictureCollectionItem& GameImage(std::string_view name) = 0;
  virtual TPictureCollectionItem& GameImage(int index) = 0;
  virtual TPictureCollectionItem& MenuImage(std::string_view name) = 0;
  virtual TPictureCollectionItem& MenuImage(int index) = 0;

  // Sprites are spawned into the engine, which owns them.
  virtual TSpriteEngine& Engine() = 0;
  // The drawing surface, where a sprite measures its texts.
  virtual platform::DrawSurface& Surface() = 0;
  // The polled input states that steer the local fisher.
  virtual const TDXInput& Input() const = 0;

  // The session: messages go to every other player, and nowhere without an open session.
  virtual bool IsHost() const = 0;
  virtual int SessionPlayerCount() const = 0;
  // This game makes its own fish and objects (and, in a match, tells the others): alone, or as
  // the match's spawner.
  virtual bool Spawns() const = 0;
  virtual void SendShort(game_message::ShortType type, std::uint8_t value) = 0;
  virtual void SendLong(game_message::LongType type, std::uint8_t byte1, std::uint8_t byte2,
                        std::uint16_t word, std::uint32_t dword) = 0;
  virtual void SendPosition(std::uint16_t x, std::uint16_t depth) = 0;

  // A held world stands still: nothing swims, drifts or steers, and the level's clock stops.
  // It is held between levels, while a game is paused and under the final standings.
  virtual bool WorldHeld() const = 0;
  virtual void HoldWorld() = 0;
  // A won single-player level: the world holds still while the time left turns into points;
  // then the next level begins.
  virtual void CountTimeBonus() = 0;

  // Effects play only while the sound is on; stopping always works.
  virtual void PlayWave(const char* name) = 0;
  virtual void StopWave(const char* name) = 0;
  virtual void StopAllWaves() = 0;

  // The game ends: the last level of a match is over (EndConfirmed is set first; unconfirmed,
  // the game asks "ExitGame?" instead).
  virtual void EndGame() = 0;

  // The next level begins (world/level.cpp); `reason` is how the last one ended: 0 it did not
  // (the first level, or a level another peer ended), 1 its time ran out, 5 every target was
  // met.
  void NextLevel(int reason);
};
