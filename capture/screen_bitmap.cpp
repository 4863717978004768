#include "capture/screen_bitmap.h"

#include "capture/pixel_format.h"

namespace trevask {

Rgb24Copy ScreenBitmap::MakeRgb24Copy() const {
  Rgb24Copy copy(frame_.width, frame_.height);
  if (frame_.width <= 0 || frame_.height <= 0) return copy;
  ConvertFrameToBgr24(frame_, copy);
  return copy;
}

}  // namespace trevask
