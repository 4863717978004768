// The capture bitmap of every back-end: it holds the frame the screen gave
// and converts it to 24 bits when the encoder asks.
#pragma once

#include <utility>

#include "interfaces/capture_bitmap.h"

namespace trevask {

class ScreenBitmap final : public CaptureBitmap {
 public:
  int Width() const override { return frame_.width; }
  int Height() const override { return frame_.height; }
  void Assign(ScreenFrame frame) override { frame_ = std::move(frame); }
  // Converts the frame to blue, green, red bytes. The frame's format must be
  // one IsConvertible accepts, as CaptureScreen makes sure. Raises
  // EOutOfResources when the copy's memory cannot be had.
  Rgb24Copy MakeRgb24Copy() const override;

 private:
  ScreenFrame frame_;
};

}  // namespace trevask
