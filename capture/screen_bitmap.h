// The capture bitmap of every back-end: it holds the frame the screen gave
// and hands the encoder its rows, as they lie where the encoder can read
// them, else converted to 24 bits a few at a time.
#pragma once

#include <utility>

#include "interfaces/capture_bitmap.h"

namespace trevask {

class ScreenBitmap final : public CaptureBitmap {
 public:
  int Width() const override { return frame_.width; }
  int Height() const override { return frame_.height; }
  void Assign(ScreenFrame frame) override { frame_ = std::move(frame); }
  // The frame's format must be one IsConvertible accepts, as CaptureScreen
  // makes sure.
  PictureRows Rows() const override;
  void WaitForCapture() const override;

 private:
  ScreenFrame frame_;
};

}  // namespace trevask
