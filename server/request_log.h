// The request log of the server programs: one line per request, fields split by spaces.
#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace world {

// Bytes outside printable ASCII, the space and the backslash as \xNN, so that whatever a
// client sends stays inside its own field of its own line.
std::string EscapeLogField(std::string_view text);

// "2024-05-01T12:00:00Z"
std::string LogTime(std::time_t when);

// Hands whole lines to a sink one at a time; does nothing without a sink.
class LineLog {
 public:
  using Sink = std::function<void(const std::string&)>;
  explicit LineLog(Sink sink) : sink_(std::move(sink)) {}
  void Write(const std::string& line);
  explicit operator bool() const { return static_cast<bool>(sink_); }

 private:
  Sink sink_;
  std::mutex mutex_;
};

}  // namespace world
