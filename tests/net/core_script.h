// One protocol core driven by hand: each event is given at a time, and what the core answers
// with is read as short text ("send 2 mesh-ok", "close 2 bye later", "tell add Cat"), so that a
// test reads as a table of events and the actions expected of each.
#pragma once

#include <string>
#include <vector>

#include "platform/net/core/session_core.h"

namespace corescript {

using session::core::LinkId;
using session::core::Millis;

std::string Render(const session::core::Action& action);

class Script {
 public:
  Script();
  session::core::SessionCore& core() { return core_; }
  // What the core asked for since the last look, rendered.
  std::vector<std::string> Take();
  // This core as a member that joined host 1 (at 10.0.0.1) as player 2 with `key`; the link
  // to the host is returned, and nothing it asked for is kept.
  LinkId JoinAsMember(std::uint64_t key);
  // This core as the host of a session listed at kCoordinator, its place sealed with the cookie
  // kCookie and kept with `secret`; the coordinator sees it at `you`.
  void ListAsHost(std::uint64_t secret, const session::core::Endpoint& you);
  // A datagram from the coordinator's main port.
  void FromCoordinator(const coordinator_wire::Bytes& bytes);

  static constexpr session::core::Endpoint kCoordinator{0xC612000A, 8090};  // 198.18.0.10
  // The game's application, {B32EC6C6-E98A-42AC-833C-054165599DFD}.
  static constexpr session_wire::Guid kApp = {0xB3, 0x2E, 0xC6, 0xC6, 0xE9, 0x8A, 0x42, 0xAC,
                                              0x83, 0x3C, 0x05, 0x41, 0x65, 0x59, 0x9D, 0xFD};
  static constexpr coordinator_wire::Guid kCookie = {0xC0, 0x0C, 0x1E};
  const session_wire::Guid& Instance() const { return instance_; }

  Millis now = 1000;

 private:
  session::core::Meter meter_;
  session::core::SessionCore core_;
  session_wire::Guid instance_{};
};

}  // namespace corescript
