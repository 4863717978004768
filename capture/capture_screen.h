// Copying the chosen monitors into the capture bitmap.
#pragma once

#include "interfaces/capture_bitmap.h"
#include "interfaces/monitors.h"
#include "interfaces/screen.h"

namespace trevask {

// Reads what `choice` asks for once through `screen` (the primary monitor,
// one monitor by number or name, every monitor in one picture, or a
// rectangle of that picture) and gives the picture to `bitmap`. Raises
// whatever the screen raises for a screen it cannot read or a copy that
// fails, and EScreenUnavailable for a monitor that is not there (never
// another one in its place), a rectangle not wholly inside the desktop
// (never a part of it), or a picture in a pixel format that cannot be
// converted.
void CaptureScreen(CaptureBitmap& bitmap, ScreenDC& screen,
                   const MonitorChoice& choice = MonitorChoice{});

}  // namespace trevask
