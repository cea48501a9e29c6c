/*
 * Entries keep their wave bytes and are loaded into a main device buffer by Initialize. A looped
 * entry plays on that main buffer only. Any other play goes to a duplicate from PickBuffer, which
 * reuses an idle one, makes a new one while under the limit, or else restarts the oldest. Finalize
 * frees every buffer and resets the entries, so Initialize can load them again.
 */
#include "engine/wave_list.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

bool SameName(std::string_view a, std::string_view b) {
  // Only ASCII letters are folded to lower case; all other bytes must match exactly, and names of
  // different lengths never match.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

void TDXWaveList::Add(std::string name, std::vector<std::uint8_t> wave, bool looped,
                      int max_playing_count) {
  TWaveCollectionItem item;
  item.Name = std::move(name);
  item.Wave = std::move(wave);
  item.Looped = looped;
  // A negative limit becomes 0, which means no limit.
  item.MaxPlayingCount = std::max(0, max_playing_count);
  items_.push_back(std::move(item));
}

void TDXWaveList::Initialize() {
  if (!device_.IsOpen()) return;
  for (auto& item : items_)
    if (!item.Initialized()) item.Buffer = device_.LoadWave(item.Wave);
}

void TDXWaveList::Finalize() {
  for (auto& item : items_) {
    for (int buffer : item.PlayBuffers) device_.FreeBuffer(buffer);
    item.PlayBuffers.clear();
    if (item.Buffer) device_.FreeBuffer(item.Buffer);
    // Zeroing the handle makes Initialized false, so play and stop calls return early until the
    // next Initialize.
    item.Buffer = 0;
  }
}

TWaveCollectionItem& TDXWaveList::Find(std::string_view name) {
  for (auto& item : items_)
    if (SameName(item.Name, name)) return item;
  throw EWaveListError("Wave '" + std::string(name) + "' not found");
}

int TDXWaveList::PickBuffer(TWaveCollectionItem& item) {
  auto& list = item.PlayBuffers;
  for (int buffer : list)
    if (!device_.IsPlaying(buffer)) return buffer;
  // A duplicate that comes back as 0 is not stored, and the caller treats it as nothing to play.
  if (item.MaxPlayingCount == 0 || int(list.size()) < item.MaxPlayingCount) {
    const int buffer = device_.DuplicateBuffer(item.Buffer);
    if (buffer) list.push_back(buffer);
    return buffer;
  }
  // At the limit the oldest sound gives way, so a quick repeat restarts instead of piling up.
  std::rotate(list.begin(), list.begin() + 1, list.end());
  return list.back();
}

void TDXWaveList::PlayWave(std::string_view name, bool wait) {
  TWaveCollectionItem& item = Find(name);
  if (!item.Initialized()) return;
  if (item.Looped) {
    // A loop never gets duplicates, so only one copy of it plays at a time.
    device_.Stop(item.Buffer);
    device_.Play(item.Buffer, true);
    return;
  }
  const int buffer = PickBuffer(item);
  if (!buffer) return;
  device_.Stop(buffer);
  device_.Play(buffer, false);
  // Waiting blocks the calling thread, polling every 10 ms until the buffer stops playing.
  while (wait && device_.IsPlaying(buffer))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TDXWaveList::Stop(TWaveCollectionItem& item) {
  if (!item.Initialized()) return;
  device_.Stop(item.Buffer);
  // Stopping halts the main buffer and every duplicate but frees none of them.
  for (int buffer : item.PlayBuffers) device_.Stop(buffer);
}

void TDXWaveList::StopWave(std::string_view name) { Stop(Find(name)); }

void TDXWaveList::StopAll() {
  for (auto& item : items_) Stop(item);
}
