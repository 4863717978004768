#include "capture/capture_screen.h"

namespace trevask {

void CaptureScreen(CaptureBitmap& bitmap, ScreenDC& screen) {
  const int width = screen.ReadScreenWidth();
  const int height = screen.ReadScreenHeight();
  bitmap.SetSize(screen, width, height);
  // The size is asked again for the copy itself; should the screen have
  // changed size in between, the copy is clipped to the bitmap.
  const int copy_width = screen.ReadScreenWidth();
  const int copy_height = screen.ReadScreenHeight();
  bitmap.CopyFromScreen(screen, copy_width, copy_height);
}

}  // namespace trevask
