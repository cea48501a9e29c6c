// Font files for the game's three Windows font names, found through fontconfig.
#pragma once

#include <string>

namespace platform {

// The face that stands in for `family` ("Comic Sans MS", "Arial", "Courier New"; anything else
// is matched as given). Empty when fontconfig finds nothing at all.
std::string ResolveFontFile(const std::string& family, bool bold);

// The fontconfig family we use in place of a game font name.
std::string SubstituteFamily(const std::string& family);

}  // namespace platform
