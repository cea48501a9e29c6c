// The real desktop: one window titled "Клевария мультиплейер" with its event loop.
#pragma once

#include <memory>

#include "platform/host.h"

namespace platform {

class DesktopHost : public Host {
 public:
  // Opens the window (800 x 600, centred, windowed); throws with SDL's reason on failure.
  static std::unique_ptr<DesktopHost> Create();
  // Runs the event loop until Terminate: events and timers reach the sink on this thread, and
  // between due times the loop sleeps.
  virtual void Run() = 0;
};

}  // namespace platform
