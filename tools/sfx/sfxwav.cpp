// Writes the game's built-in effects as Up.wav, Poimal.wav, Level.wav and Over.wav.
// Usage: sfxwav [folder]   (default: the current folder)
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/sounds.h"

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const GameSound& sound : MakeGameSounds()) {
    const auto path = folder / (sound.name + ".wav");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(sound.wave.data()), std::streamsize(sound.wave.size()));
    if (!out) {
      std::fprintf(stderr, "sfxwav: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
