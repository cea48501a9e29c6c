// TDXWaveList: the game's named sound effects, each a built-in wave with its own buffers so that
// a sound can overlap itself up to its limit.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio_device.h"

class EWaveListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TWaveCollectionItem {
  std::string Name;
  bool Looped = false;
  int MaxPlayingCount = 0;         // 0 = no limit
  std::vector<std::uint8_t> Wave;  // a complete RIFF WAVE file
  int Buffer = 0;                  // the main buffer; 0 until initialised
  std::vector<int> PlayBuffers;    // the extra buffers, oldest first

  bool Initialized() const { return Buffer != 0; }
};

class TDXWaveList {
 public:
  // The device must outlive the list. A device that is not open leaves every entry
  // uninitialised and every call silent.
  explicit TDXWaveList(platform::AudioDevice& device) : device_(device) {}
  ~TDXWaveList() { Finalize(); }
  TDXWaveList(const TDXWaveList&) = delete;
  TDXWaveList& operator=(const TDXWaveList&) = delete;

  void Add(std::string name, std::vector<std::uint8_t> wave, bool looped, int max_playing_count);
  // Makes the main buffers once the device is open; entries the device rejects stay silent.
  void Initialize();
  void Finalize();

  // Case-insensitive lookup; an unknown name raises "Wave '<name>' not found".
  TWaveCollectionItem& Find(std::string_view name);
  std::size_t Count() const { return items_.size(); }
  TWaveCollectionItem& operator[](std::size_t index) { return items_.at(index); }

  void PlayWave(std::string_view name, bool wait);
  void StopWave(std::string_view name);
  void StopAll();

 private:
  int PickBuffer(TWaveCollectionItem& item);
  void Stop(TWaveCollectionItem& item);

  platform::AudioDevice& device_;
  std::vector<TWaveCollectionItem> items_;
};
