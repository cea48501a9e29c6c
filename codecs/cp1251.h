// Code page 1251 <-> UTF-8. Records, files and game messages hold single-byte 1251 text; the
// screen and the desktop speak UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace cp1251 {

// Every byte maps to a character (the one unassigned byte, 0x98, becomes U+FFFD).
std::string ToUtf8(std::string_view text1251);

// Characters the code page lacks are dropped; malformed UTF-8 sequences are dropped too.
std::string FromUtf8(std::string_view utf8);

// One Unicode code point to its 1251 byte; false when the code page has no such character.
bool Encode(char32_t cp, char& out);

}  // namespace cp1251
