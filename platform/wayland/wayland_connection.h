// A connection to a Wayland compositor whose every wait ends by a deadline.
#pragma once

#include <wayland-client.h>

#include <functional>
#include <string>

#include "platform/posix/deadline.h"

namespace trevask {

class WaylandConnection {
 public:
  // Connects to the compositor listening at `socket`: a name in the runtime
  // folder, or an absolute path. Never raises; a connection that could not
  // be made raises at the first wait.
  explicit WaylandConnection(const std::string& socket);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  // The display, or null when there is no connection.
  wl_display* Display() const { return display_; }

  // Sends what is queued and dispatches the compositor's events until
  // `done` holds. Raises EScreenUnavailable when the deadline passes first,
  // when the connection fails, or when there is none.
  void DispatchUntil(const std::function<bool()>& done, Deadline deadline);
  // Waits until the compositor has handled every request sent so far, and
  // every event it sent before has been dispatched.
  void Roundtrip(Deadline deadline);

  // Closes the connection; every object made on it goes with it.
  void Disconnect();

 private:
  [[noreturn]] void RaiseLost() const;
  void Flush(Deadline deadline);

  std::string socket_;
  wl_display* display_ = nullptr;
};

}  // namespace trevask
