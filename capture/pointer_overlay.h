// Drawing the pointer into a picture, as the system draws it on the screen.
#pragma once

#include "interfaces/monitors.h"
#include "interfaces/screen.h"

namespace trevask {

// `frame`, the picture of `place` (in the monitors' pixels), with `pointer`
// blended over it by its alpha. Where the frame's size differs from
// `place`'s, the pointer's corner is scaled into it and its image is not.
// A pointer that misses the picture leaves the frame as it is; otherwise
// the frame is copied, once its rows are all in, and drawn into. Raises
// EScreenUnavailable for a pixel format that cannot be converted, and
// whatever a copy still under way raises.
ScreenFrame DrawPointer(ScreenFrame frame, const DesktopRect& place, const PointerImage& pointer);

}  // namespace trevask
