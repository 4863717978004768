// The in-memory picture of the screen that a run captures and encodes.
#pragma once

#include "interfaces/picture_rows.h"
#include "interfaces/screen.h"

namespace trevask {

// Created empty by the driver, filled once by the capture, read by the
// encoder, freed by the driver after the device context is given back.
class CaptureBitmap {
 public:
  virtual ~CaptureBitmap() = default;
  // The picture's size; 0 by 0 until a frame is assigned.
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Takes the screen's picture in place of what the bitmap held.
  virtual void Assign(ScreenFrame frame) = 0;
  // The picture's rows for the encoder to read; valid while the bitmap holds
  // the picture. The bitmap is not changed.
  virtual PictureRows Rows() const = 0;
  // Returns once the whole picture is in, as the capture may still be
  // reading it when it returns. Raises the capture's error when it failed.
  virtual void WaitForCapture() const = 0;
};

}  // namespace trevask
