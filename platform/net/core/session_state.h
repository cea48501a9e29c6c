// The session this peer is in, as every part of the protocol core sees it: how far the join has
// come, which session, who this peer is in it and who hosts it, and what the step under way has
// found that ends it (the session lost, members past a bound).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codecs/session_wire.h"

namespace session::core {

enum class Phase { kIdle, kConnecting, kMeshing, kActive, kFailed };

// Where ids, keys and instances come from; tests give a seeded one.
using Random = std::function<std::uint64_t()>;

// What the service is set up with, as far as the protocol is concerned.
struct CoreConfig {
  session_wire::Guid app{};
  unsigned ways = 7;        // the ways links may take (Way bits)
  int keepalive_ms = 2000;  // how often a member tells the coordinator it is still there
};

struct SessionState {
  Phase phase = Phase::kIdle;
  session_wire::Guid instance{};
  std::string name;
  int limit = 0;

  // This peer.
  std::uint32_t local_id = 0;
  std::uint32_t local_seq = 0;  // join order; the oldest member has the smallest
  std::uint64_t local_key = 0;  // presented to members when meshing
  std::string local_name;
  std::uint32_t handle = 0;  // at the coordinator of Internet games; 0: none

  std::uint32_t host_id = 0;
  bool is_host = false;
  std::uint32_t next_seq = 0;  // the join order the host gives the next newcomer

  // Dealt with once the step's event has been handled (SessionCore::Finish).
  bool lost = false;
  std::vector<std::uint32_t> drops;

  bool Joining() const { return phase == Phase::kConnecting || phase == Phase::kMeshing; }
  bool Active() const { return phase == Phase::kActive; }
};

}  // namespace session::core
