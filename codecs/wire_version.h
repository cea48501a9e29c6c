// The version of the game's network formats. Every format of ours carries it: the session
// service's packets and discovery datagrams, the coordinator's datagrams and its list of games.
// Raise it with any change to any of them. A game still lists a game of another version (its
// search finds it, the coordinator lists it) but marks it as not joinable, and never decodes a
// packet of another version: every decoder refuses one before it reads anything past the version.
#pragma once

#include <cstdint>

namespace wire_version {

// The byte on the wire. Its high bit is set: builds from before versions read a kind in the place
// where every format now has this byte, and all their kinds are below 128, so they drop it too.
constexpr std::uint8_t kCurrent = 0x81;

// Whether a byte in that place is a version at all, of this build or another.
constexpr bool IsVersion(std::uint8_t byte) { return (byte & 0x80) != 0; }

}  // namespace wire_version
