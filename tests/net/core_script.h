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
  const session_wire::Guid& Instance() const { return instance_; }

  Millis now = 1000;

 private:
  session::core::Meter meter_;
  session::core::SessionCore core_;
  session_wire::Guid instance_{};
};

}  // namespace corescript
