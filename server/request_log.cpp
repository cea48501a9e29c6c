/*
 * Formats log fields and UTC timestamps, and passes whole lines to a sink under a mutex, one
 * writer at a time.
 */
#include "server/request_log.h"

namespace world {

std::string EscapeLogField(std::string_view text) {
  // An empty field becomes "-" so the line keeps its count of fields.
  if (text.empty()) return "-";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // For example a space becomes \x20 and a backslash \x5c, so a backslash in the output always
    // starts an escape.
    if (b <= 0x20 || b >= 0x7F || b == '\\') {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string LogTime(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return stamp;
}

void LineLog::Write(const std::string& line) {
  if (!sink_) return;
  std::lock_guard lock(mutex_);
  sink_(line);
}

}  // namespace world
