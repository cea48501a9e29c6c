// Plays a built-in effect by name, a .wav file, or a tracker module through the game's own
// audio layer, then exits.
// Usage: kvplay Up|Poimal|Level|Over | file.wav | file.xm [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "engine/music.h"
#include "engine/sounds.h"
#include "engine/wave_list.h"
#include "platform/audio/audio_device.h"

namespace {

// This is also true when both strings are equal. The match is case-sensitive, so main tests the
// lowercase and uppercase suffixes separately, and a mixed case such as ".Wav" falls through to
// the effect names.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kvplay Up|Poimal|Level|Over | file.wav | file.xm [seconds]\n");
    return 2;
  }
  const std::string what = argv[1];
  auto device = platform::CreateSdlAudioDevice();
  // A failed Open is reported but does not stop playback; the later check that the wave was
  // initialized is then skipped.
  if (!device->Open()) std::fprintf(stderr, "kvplay: no sound output, playing silently\n");
  if (EndsWith(what, ".wav") || EndsWith(what, ".WAV")) {
    std::ifstream in(what, std::ios::binary);
    // The whole file is read into memory, and a file that cannot be opened leaves the vector
    // empty.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    TDXWaveList list(*device);
    list.Add("File", std::move(bytes), false, 1);
    list.Initialize();
    if (device->IsOpen() && !list.Find("File").Initialized()) {
      std::fprintf(stderr, "kvplay: %s is not a PCM wave\n", what.c_str());
      return 1;
    }
    list.PlayWave("File", true);
    return 0;
  }
  if (EndsWith(what, ".xm") || EndsWith(what, ".XM")) {
    // Play time is in whole seconds, 90 by default. atoi gives 0 for a non-number, which skips the
    // wait loop, so the program exits right after SongPlay.
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 90;
    MusicLibrary music(*device);
    const int song = music.SongLoadFromFile(what);
    // A result of 0 means the module could not be loaded.
    if (!song) {
      std::fprintf(stderr, "kvplay: cannot load %s\n", what.c_str());
      return 1;
    }
    music.SongPlay(song);
    for (int s = 0; s < seconds; ++s) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      // The carriage return rewrites the same console line each second with the current position.
      std::printf("\r%5.1f s", device->SongPositionMs(song) / 1000.0);
      std::fflush(stdout);
    }
    std::printf("\n");
    return 0;
  }
  // Any other argument is taken as an effect name, and an unknown name makes PlayWave throw
  // EWaveListError, which is reported here.
  TDXWaveList list(*device);
  AddGameSounds(list);
  try {
    list.PlayWave(what, true);
  } catch (const EWaveListError& error) {
    std::fprintf(stderr, "kvplay: %s\n", error.what());
    return 1;
  }
  return 0;
}
