// The number and text patterns of the screens ("%2d", "%-3d", "%.8d", "%.11s" …), which mean
// exactly what the C library's formatting means for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One of "%2d" "%3d" "%4d" "%8d" "%10d" "%-3d" "%-5d" "%.8d" "%.10d" with a value.
std::string FormatNumber(std::string_view pattern, std::int64_t value);
// "%.8s" or "%.11s": the first 8 or 11 characters of a code page 1251 text.
std::string FormatText(std::string_view pattern, std::string_view text);

// Phase A of every blinking text cursor: the first 16 frames of each 32.
bool CursorPhaseA(std::uint8_t frame_counter);
// A field being edited shows its text with "|" in phase A and bare in phase B; otherwise bare.
std::string Blinking(const std::string& text, bool editing, std::uint8_t frame_counter);
// The typed server address blinks the other way round: bare in phase A, "|" in phase B.
std::string AddressBlinking(const std::string& text, std::uint8_t frame_counter);
