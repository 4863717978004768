// What a compositing manager does with an X screen's windows.
#pragma once

#include <xcb/xcb.h>

namespace trevask {

// Whether a compositing manager holds the screen `screen_number`: the
// selection _NET_WM_CM_S<number> has an owner, as the EWMH has it claimed.
bool CompositingManagerHolds(xcb_connection_t* connection, int screen_number);

// Whether `window`, a viewable window, is redirected by the Composite
// extension, so that its own pixels are kept whole in a pixmap of its own,
// whatever covers it. Raises EScreenUnavailable when the connection is lost
// on the way.
bool IsRedirected(xcb_connection_t* connection, xcb_window_t window);

}  // namespace trevask
