/*
 * The new module is loaded before the earlier handles are freed, and a zero handle is neither
 * stored nor sent to the device, so Loaded holds the one live module or none.
 */
#include "engine/music.h"

#include <algorithm>

MusicLibrary::~MusicLibrary() {
  for (int handle : loaded_) device_.FreeSong(handle);
}

int MusicLibrary::SongLoadFromFile(const std::string& path) {
  std::string native = path;
  std::ranges::replace(native, '\\', '/');
  const int handle = device_.LoadSong(native);
  for (int old : loaded_) device_.FreeSong(old);
  loaded_.clear();
  if (handle) loaded_.push_back(handle);
  return handle;
}

void MusicLibrary::SongPlay(int handle) {
  if (handle) device_.PlaySong(handle);
}

void MusicLibrary::SongStop(int handle) {
  if (handle) device_.StopSong(handle);
}
