// The limits every server program puts on its HTTP listener.
#pragma once

#include <httplib.h>

namespace world {

// Small requests, short timeouts, a capped keep-alive, no delayed ACK, and a port that a
// second process cannot share.
void ApplyHttpLimits(httplib::Server& http);

}  // namespace world
