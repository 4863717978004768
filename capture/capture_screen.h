// Copying the primary screen into the capture bitmap.
#pragma once

#include "interfaces/capture_bitmap.h"
#include "interfaces/screen.h"

namespace trevask {

// Reads the primary screen once through `screen` and gives the picture to
// `bitmap`. Raises whatever the screen raises for a screen it cannot read or
// a copy that fails, and EScreenUnavailable for a picture in a pixel format
// that cannot be converted.
void CaptureScreen(CaptureBitmap& bitmap, ScreenDC& screen);

}  // namespace trevask
