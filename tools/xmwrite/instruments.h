// The instruments of our songs, synthesised here: each kind gives a tuned sample with its
// envelope. C-4 in a pattern sounds middle C (261.63 Hz) on every pitched instrument; the drums
// sound as recorded at C-4.
#pragma once

#include <string>

#include "tools/xmwrite/xm_module.h"

namespace xm {

// Kinds: pluck, pad, bass, bouncybass, flute, accordion, kick, snare, hat, brush, tap.
// Throws std::invalid_argument for any other kind.
Instrument MakeInstrument(const std::string& kind);

}  // namespace xm
