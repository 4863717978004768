#include "capture/capture_screen.h"

#include <utility>

#include "capture/pixel_format.h"
#include "interfaces/errors.h"

namespace trevask {

void CaptureScreen(CaptureBitmap& bitmap, ScreenDC& screen) {
  ScreenFrame frame = screen.CopyPrimaryScreen();
  // Refused here, before any file is touched, rather than when encoding.
  if (frame.width > 0 && frame.height > 0 && !IsConvertible(frame.format)) {
    throw EScreenUnavailable("The display's pixel format is not supported");
  }
  bitmap.Assign(std::move(frame));
}

}  // namespace trevask
