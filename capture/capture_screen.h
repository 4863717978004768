// Copying the primary screen into the capture bitmap.
#pragma once

#include "platform/screen.h"

namespace trevask {

// Sizes `bitmap` to the primary screen, all white, and copies the screen
// into it once. Raises EOutOfResources when the pixel storage cannot be had,
// EInvalidOperation when the bitmap cannot be drawn on, and whatever error
// the platform raises for a screen that cannot be reached at all; a copy that
// fails on a reachable screen raises nothing and leaves white pixels.
void CaptureScreen(CaptureBitmap& bitmap, ScreenDC& screen);

}  // namespace trevask
