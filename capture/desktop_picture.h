// The picture of all monitors, or of a part of the desktop: their bounding
// box or that part, black where no monitor is, put together from the
// pictures a back-end took.
#pragma once

#include <vector>

#include "interfaces/monitors.h"
#include "interfaces/screen.h"

namespace trevask {

// The picture of the whole desktop: each monitor's rectangle taken from the
// piece that holds it (a piece whose frame is not its place's size is scaled
// to it, pixel by nearest pixel), and everything no monitor covers black,
// whatever the pieces hold there. A single piece that is already exactly
// that picture is returned as it is. Raises EScreenUnavailable when a
// piece's pixel format cannot be converted, EOutOfResources when the
// picture's memory cannot be had.
ScreenFrame ComposeDesktop(const std::vector<MonitorInfo>& monitors,
                           std::vector<PlacedFrame> pieces);

// The picture of the part `wanted` of the desktop (in the monitors' own
// pixels), put together as ComposeDesktop puts the whole: black where no
// monitor is.
ScreenFrame ComposeArea(const std::vector<MonitorInfo>& monitors, const DesktopRect& wanted,
                        std::vector<PlacedFrame> pieces);

}  // namespace trevask
