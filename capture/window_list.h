// Which part of the desktop a window's picture is, and the window listing.
#pragma once

#include <string>
#include <vector>

#include "interfaces/monitors.h"
#include "interfaces/screen.h"

namespace trevask {

// The part of `window` that the desktop shows: its place cut to the
// monitors' bounding box. Raises EScreenUnavailable, naming the window,
// when none of it is there (never another window or an empty picture).
DesktopRect ShownPart(const std::vector<MonitorInfo>& monitors, const WindowInfo& window);

// The lines that list the windows the desktop shows, in the system's order:
// id, the shown part's geometry (WIDTHxHEIGHT+X+Y in the pixels and from the
// origin of the picture of all monitors, so it can be given to -region), and
// the title, with its line breaks and other control characters as spaces.
// Windows wholly off the desktop are left out; a window of no known place
// has "-" for its geometry.
std::vector<std::string> WindowListLines(const std::vector<WindowInfo>& windows,
                                         const std::vector<MonitorInfo>& monitors);

}  // namespace trevask
