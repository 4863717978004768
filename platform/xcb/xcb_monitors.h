// The monitors of an X screen, as RandR and Xinerama describe them.
#pragma once

#include <xcb/xcb.h>

#include <vector>

#include "interfaces/monitors.h"

namespace trevask {

// A rectangle of the root window, in pixels.
using MonitorRect = DesktopRect;

// The part of `rect` that lies on the root window of `screen`; a monitor is
// never read beyond the root, where the server would refuse the whole copy.
MonitorRect ClipToRoot(MonitorRect rect, const xcb_screen_t& screen);

// The monitors of `screen`, each the part of it on the root window (one
// wholly off it has no picture and is not listed): RandR 1.5's active
// monitors by their names (an output's name, or one given with xrandr
// --setmonitor), or Xinerama's screens (XINERAMA-0 and on, as Xinerama names
// none) where those cover more of the root window, as on a server that joins
// several screens with Xinerama and shows RandR only the first; else the
// whole root window as the one monitor "screen". Marked primary as RandR
// marks them; Xinerama marks none.
std::vector<MonitorInfo> ListScreenMonitors(xcb_connection_t* connection,
                                            const xcb_screen_t& screen);

// The primary monitor's rectangle: the RandR 1.5 primary monitor, else the
// primary output's CRTC, else the whole root window.
MonitorRect PrimaryMonitorRect(xcb_connection_t* connection, const xcb_screen_t& screen);

}  // namespace trevask
