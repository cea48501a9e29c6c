// The errors an image library raises, each carrying the exact text the player's error box shows.
#pragma once

#include <stdexcept>

namespace dxg {

// A malformed library stream: "Invalid stream format", "Invalid property value" and the name
// check of the root object.
class EReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A malformed bitmap: "DIB is invalid", "PixelFormat in invalid", "Bitcount in invalid (%d)".
class EInvalidGraphic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kInvalidStream = "Invalid stream format";
inline constexpr const char* kInvalidProperty = "Invalid property value";
inline constexpr const char* kDibInvalid = "DIB is invalid";
inline constexpr const char* kPixelFormatInvalid = "PixelFormat in invalid";

}  // namespace dxg
