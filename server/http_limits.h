// The limits every server program puts on its HTTP listener.
#pragma once

#include <httplib.h>

#include <cstddef>

namespace world {

// Each open connection holds a worker for as long as it is kept alive (up to 5 s idle), so
// the pool is larger than the library's default of 8: a few idle browsers must not stall it.
inline constexpr std::size_t HttpWorkers = 32;

// Small requests, short timeouts, a capped keep-alive, no delayed ACK, `workers` threads, and
// a port that a second process cannot share.
void ApplyHttpLimits(httplib::Server& http, std::size_t workers = HttpWorkers);

}  // namespace world
