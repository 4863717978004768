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

}  // namespace trevask
