/*
 * Checks each pattern against a small printf subset before formatting. Number patterns are
 * completed with the 64-bit conversion and given to snprintf; text patterns just cut the text.
 * Cursor blinking runs on a 32-frame cycle.
 */
#include "app/text_format.h"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

namespace {

bool Allowed(std::string_view pattern, std::string_view suffix) {
  // A percent sign, an optional '-' or '.', one or two digits, then the conversion.
  if (pattern.size() < 3 || pattern.size() > 5 || pattern[0] != '%') return false;
  // The conversion letter must end the pattern. What remains between '%' and it is an optional '-'
  // or '.' and then one or two digits.
  if (pattern.substr(pattern.size() - suffix.size()) != suffix) return false;
  std::string_view mid = pattern.substr(1, pattern.size() - 1 - suffix.size());
  if (!mid.empty() && (mid[0] == '-' || mid[0] == '.')) mid.remove_prefix(1);
  if (mid.empty() || mid.size() > 2) return false;
  for (char c : mid) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string FormatNumber(std::string_view pattern, std::int64_t value) {
  if (!Allowed(pattern, "d")) throw std::invalid_argument("unsupported number pattern");
  std::string fmt(pattern.substr(0, pattern.size() - 1));
  // "%.8d" becomes "%.8" plus PRId64, so the int64_t value matches its conversion.
  fmt += PRId64;
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt.c_str(), value);
  return buf;
}

std::string FormatText(std::string_view pattern, std::string_view text) {
  if (!Allowed(pattern, "s") || pattern[1] != '.') {
    throw std::invalid_argument("unsupported text pattern");
  }
  // The digits after "%." give the length, e.g. "%.11s" → 11.
  size_t n = std::stoul(std::string(pattern.substr(2, pattern.size() - 3)));
  return std::string(text.substr(0, n));
}

// Uses the low five bits of the counter. 256 is a multiple of 32, so the 8-bit counter wrapping
// keeps the cycle even.
bool CursorPhaseA(std::uint8_t frame_counter) { return (frame_counter & 31) < 16; }

std::string Blinking(const std::string& text, bool editing, std::uint8_t frame_counter) {
  return editing && CursorPhaseA(frame_counter) ? text + "|" : text;
}

std::string AddressBlinking(const std::string& text, std::uint8_t frame_counter) {
  return CursorPhaseA(frame_counter) ? text : text + "|";
}
