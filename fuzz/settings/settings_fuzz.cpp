// Config.cfg is a file anyone can replace. Any content must load as a record whose texts fit
// their fields, and that record must save and load back unchanged; the file reader takes the
// first 240 bytes of a long file and nothing from a short one.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/config_file.h"
#include "ui/settings_record.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool SameRecord(const SettingsRecord& a, const SettingsRecord& b) {
  if (a.MusicOn != b.MusicOn || a.SoundOn != b.SoundOn || a.Windowed != b.Windowed ||
      a.SendToWorld != b.SendToWorld || a.AddText != b.AddText || a.GameName != b.GameName ||
      a.PlayerName != b.PlayerName || a.LevelCountText != b.LevelCountText ||
      a.HelpPageCount != b.HelpPageCount) {
    return false;
  }
  for (std::size_t r = 0; r < a.HighScores.size(); ++r) {
    if (a.HighScores[r].name != b.HighScores[r].name ||
        a.HighScores[r].score_masked != b.HighScores[r].score_masked) {
      return false;
    }
  }
  return true;
}

void CheckRecord(std::span<const std::uint8_t, kSettingsSize> bytes) {
  SettingsRecord record = DecodeSettings(bytes);
  Check(record.AddText.size() <= kAddTextMax);
  Check(record.GameName.size() <= kGameNameMax);
  Check(record.PlayerName.size() <= kPlayerNameMax);
  Check(record.LevelCountText.size() <= kLevelCountTextMax);
  for (const HighScoreEntry& row : record.HighScores) {
    Check(row.name.size() <= kHighScoreNameMax);
  }
  const SettingsBytes saved = EncodeSettings(record);
  const SettingsRecord again = DecodeSettings(saved);
  Check(SameRecord(record, again));
  Check(EncodeSettings(again) == saved);

  SortHighScores(record.HighScores);
  for (std::size_t r = 1; r < record.HighScores.size(); ++r) {
    Check((record.HighScores[r - 1].score_masked ^ ScoreMask) >=
          (record.HighScores[r].score_masked ^ ScoreMask));
  }
}

// One scratch file per fuzzing process, removed when it exits.
struct ScratchFile {
  std::string path = "/tmp/settings_fuzz-" + std::to_string(::getpid()) + ".cfg";
  ~ScratchFile() { std::remove(path.c_str()); }
};

const std::string& ScratchPath() {
  static const ScratchFile file;
  return file.path;
}

void CheckFileReader(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(ScratchPath().c_str(), "wb");
  if (!file) return;
  const bool written = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) return;
  const ConfigReadResult read = ReadConfigFile(ScratchPath());
  Check(read.bytes.has_value() == (size >= kSettingsSize));
  if (read.bytes) {
    Check(std::equal(read.bytes->begin(), read.bytes->end(), data));
    CheckRecord(*read.bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= kSettingsSize)
    CheckRecord(std::span<const std::uint8_t, kSettingsSize>(data, kSettingsSize));
  CheckFileReader(data, size);
  return 0;
}
