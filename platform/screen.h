// The screen and the bitmap it is copied into, as each platform provides them.
#pragma once

#include "capture/rgb24_copy.h"

namespace trevask {

// The device context of the whole screen: the way to read the primary
// monitor's size and pixels. Its point (0, 0) is that monitor's top-left
// corner. Taken by the driver before the capture, given back after the save.
class ScreenDC {
 public:
  virtual ~ScreenDC() = default;
  // Gives the device context back. The driver calls it once, in its clean-up.
  virtual void Release() = 0;
  // The primary monitor's size in pixels, as the system reports it now.
  virtual int ReadScreenWidth() = 0;
  virtual int ReadScreenHeight() = 0;
};

// The in-memory picture of the screen, in the display's own pixel format.
// Created empty by the driver; sized and filled by CaptureScreen.
class CaptureBitmap {
 public:
  virtual ~CaptureBitmap() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Makes the bitmap width x height pixels in the format of `screen`, all
  // white. A zero width or height leaves it empty. Raises EOutOfResources
  // when the pixel storage cannot be had.
  virtual void SetSize(ScreenDC& screen, int width, int height) = 0;
  // Copies the block of width x height pixels at the screen's (0, 0) into the
  // bitmap's (0, 0), as it is, adding nothing. A copy that fails leaves the
  // bitmap white where nothing arrived and raises nothing; the only error is
  // EInvalidOperation when the bitmap has no drawing surface.
  virtual void CopyFromScreen(ScreenDC& screen, int width, int height) = 0;
  // Makes the 24-bit copy of the picture; the bitmap is not changed. Raises
  // EOutOfResources when the copy's memory cannot be had.
  virtual Rgb24Copy MakeRgb24Copy() const = 0;
};

}  // namespace trevask
