// A bound on waits that a library makes on its own sockets and cannot bound
// itself (libxcb has no time limit on connecting or on any reply).
#pragma once

#include <bitset>
#include <chrono>

namespace trevask {

// While it lives, a one-shot timer runs. Should it fire, every socket that
// the process opened after the watchdog was made, and the one given, is shut
// down: a library blocked reading one then sees the connection end, returns
// an error, and the run goes on to fail cleanly. Sockets the process had
// before (standard output may be one) are never touched. One at a time.
class SocketWatchdog {
 public:
  explicit SocketWatchdog(std::chrono::milliseconds bound, int socket = -1);
  ~SocketWatchdog();
  SocketWatchdog(const SocketWatchdog&) = delete;
  SocketWatchdog& operator=(const SocketWatchdog&) = delete;

  // Whether this watchdog's timer fired.
  bool Fired() const;
};

}  // namespace trevask
