// Reading and writing Config.cfg whole. A save never leaves a half-written file: the record goes
// to a temporary file in the same folder, reaches the disk, and is renamed over the old one.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "ui/settings_record.h"

// A save that failed; the file on disk is the one from before the save.
class ESettingsWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ConfigReadResult {
  // The first 240 bytes; nothing when the file is missing, unreadable or shorter.
  std::optional<SettingsBytes> bytes;
  // The read was good but closing the file reported an error.
  bool close_failed = false;
};

// `close_file` closes the file after reading; null: the system's close.
ConfigReadResult ReadConfigFile(const std::string& path, int (*close_file)(int fd) = nullptr);

// Throws ESettingsWriteError naming the path and the system's reason.
void WriteConfigFile(const std::string& path, const SettingsBytes& bytes);
