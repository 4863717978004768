// Holds one request of a program's on its way to a Wayland compositor until
// something has been done, so that the compositor cannot have answered it
// before, whatever order the processes run in: a compositor frozen at the
// moment of that request, or an output changed under it. The program connects through a relay and
// runs with libwayland's own trace (WAYLAND_DEBUG=client) on its standard error; the relay lets
// each request go only once the trace has named it, which libwayland does before it sends the
// request.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/held_action.h"
#include "support/socket_relay.h"

namespace trevask::testing {

class WaylandRequestHold {
 public:
  // Relays connections at `path` to the compositor's socket at `upstream`.
  // The first request whose trace line contains `request` (".copy(", say)
  // is held until `while_held` has returned, and then goes on.
  // `while_held` returns what went wrong, or nothing.
  WaylandRequestHold(const std::string& path, const std::string& upstream, std::string request,
                     std::function<std::string()> while_held);
  // The same, held until `compositor` is stopped (SIGSTOP).
  WaylandRequestHold(const std::string& path, const std::string& upstream, pid_t compositor,
                     std::string request);
  ~WaylandRequestHold();
  WaylandRequestHold(const WaylandRequestHold&) = delete;
  WaylandRequestHold& operator=(const WaylandRequestHold&) = delete;

  // The program's standard error: give it to the program, then call
  // ProgramEnded once it has ended, which reads the trace to its end and
  // closes the relay once what is done while a request is held is done.
  int TraceFd() const { return trace_write_; }
  void ProgramEnded();

  // Whether `while_held` ran, and did what it was to, with the request held.
  bool ActedWhileHeld() const { return action_.Done(); }
  // What went wrong in the relay (a request the trace never named, a
  // compositor that would not stop); empty when nothing did.
  std::string Fault() const { return action_.Fault(); }
  // All the program wrote to its standard error.
  std::string Trace() const;

 private:
  class Gate;
  void ReadTrace();
  // The next request the trace names; empty when none comes in time.
  std::string NextRequest(std::chrono::milliseconds timeout);
  void PassRequest();

  std::string request_;
  HeldAction action_;
  int trace_read_ = -1;
  int trace_write_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable named_;
  std::deque<std::string> requests_;  // named by the trace, not yet relayed
  std::string trace_;
  bool trace_ended_ = false;
  std::thread reader_;
  std::unique_ptr<SocketRelay> relay_;
};

}  // namespace trevask::testing
