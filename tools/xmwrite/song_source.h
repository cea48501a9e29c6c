// Our note source format, read into an XM module. A song is written as bars of notes, chords
// and drum strokes; see assets/music/README.md for the format.
#pragma once

#include <stdexcept>
#include <string>

#include "tools/xmwrite/xm_module.h"

namespace xm {

// Carries "line N: what is wrong".
class SourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Module ParseSong(const std::string& text);

}  // namespace xm
