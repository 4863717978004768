// The windows of an X screen, as a window manager (or, without one, the
// server) shows them.
#pragma once

#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "interfaces/screen.h"

namespace trevask {

// The windows the window manager lists (_NET_CLIENT_LIST), else the root's
// own mapped children, bottom first; only those now shown (mapped, and all
// their ancestors too), each as WindowOnScreen gives it.
std::vector<WindowInfo> ListScreenWindows(xcb_connection_t* connection, xcb_window_t root);

// The window `which` names: "active" for the window manager's active window
// (_NET_ACTIVE_WINDOW) or, where no window manager keeps one, the window
// with the input focus; else an X window id in hexadecimal ("0x1a00007", as
// the listing gives it). Its id is its own; its place is that of its frame,
// the child of the root that holds it, border included, or, for a window
// that draws its own frame and shadow (_GTK_FRAME_EXTENTS), its own
// rectangle less the shadow. Raises EScreenUnavailable, with the cause, for
// a value that is not an id, no such window, no active window, or one not
// shown now.
WindowInfo FindScreenWindow(xcb_connection_t* connection, xcb_window_t root,
                            const std::string& which);

}  // namespace trevask
