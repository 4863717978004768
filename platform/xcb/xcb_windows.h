// The windows of an X screen, as a window manager (or, without one, the
// server) shows them.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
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

// Where a window stands at one moment: its frame, the child of the root
// that holds it (the window itself, for a child of the root), and its place
// as FindScreenWindow gives it.
struct WindowStand {
  xcb_window_t frame = XCB_WINDOW_NONE;
  DesktopRect frame_place;  // its outer edges, border included, in the root's pixels
  int frame_border = 0;
  std::uint8_t frame_depth = 0;
  DesktopRect place;
};

// Where the window `id` (as FindScreenWindow gives it) stands now; nothing
// when it is no longer there, or no longer shown. Raises nothing.
std::optional<WindowStand> StandOfWindow(xcb_connection_t* connection, xcb_window_t root,
                                         const std::string& id);

}  // namespace trevask
