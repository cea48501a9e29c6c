// The game's four built-in effects. They are synthesised when the program starts (a few
// milliseconds), so the sound of each lives in readable code rather than in opaque byte tables,
// and the program carries no generated sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/wave_list.h"

struct GameSound {
  std::string name;
  int max_playing_count = 0;
  std::vector<std::uint8_t> wave;  // a complete RIFF WAVE file
};

// "Up", "Poimal", "Level" and "Over", in that order, none looped.
std::vector<GameSound> MakeGameSounds();

// Adds the four effects to the list (and initialises them when its device is open).
void AddGameSounds(TDXWaveList& list);
