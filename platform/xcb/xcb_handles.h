// Owning handles for XCB objects.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace trevask {

// Replies and errors from XCB are malloc'ed and freed with free().
struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// xcb_connect never returns null, and even a failed connection must be
// disconnected.
struct XcbDisconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Holds the server for this connection alone while it lives: other
// clients' requests wait. The server lets go by itself should the
// connection close first.
class ServerGrab {
 public:
  explicit ServerGrab(xcb_connection_t* connection) : connection_(connection) {
    xcb_grab_server(connection_);
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;
  ~ServerGrab() {
    xcb_ungrab_server(connection_);
    xcb_flush(connection_);
  }

 private:
  xcb_connection_t* connection_;
};

}  // namespace trevask
