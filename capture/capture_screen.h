// Copying the chosen monitors into the capture bitmap.
#pragma once

#include "interfaces/capture_bitmap.h"
#include "interfaces/monitors.h"
#include "interfaces/screen.h"

namespace trevask {

// Reads what `choice` asks for once through `screen` (the primary monitor,
// one monitor by number or name, every monitor in one picture, a rectangle
// of that picture, or a window as it shows), with the pointer drawn in when
// `with_pointer` asks, and gives the picture to `bitmap`. Raises whatever
// the screen raises for a screen it cannot read, a window it cannot find, a
// pointer it cannot tell, or a copy that fails, and EScreenUnavailable for a
// monitor that is not there (never another one in its place), a rectangle
// not wholly inside the desktop (never a part of it), a window none of which
// is on the desktop, or a picture in a pixel format that cannot be
// converted.
void CaptureScreen(CaptureBitmap& bitmap, ScreenDC& screen,
                   const MonitorChoice& choice = MonitorChoice{}, bool with_pointer = false);

}  // namespace trevask
