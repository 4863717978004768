// The capture bitmap on X11: the root window's pixels in the server's own
// image format.
#pragma once

#include <cstddef>

#include "capture/pixel_format.h"
#include "platform/screen.h"
#include "platform/xcb/pixel_storage.h"

namespace trevask {

class XcbScreenDC;

class XcbCaptureBitmap final : public CaptureBitmap {
 public:
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  // `screen` must be an XcbScreenDC. Raises EScreenUnavailable when the
  // server cannot be reached or its pixel format cannot be converted.
  void SetSize(ScreenDC& screen, int width, int height) override;
  // Copies the primary monitor's block through MIT-SHM when the pixels live
  // in a segment, else through GetImage in bands that each fit one request.
  // A refused copy leaves white; a lost connection raises EScreenUnavailable,
  // since a white picture would then hide that the screen was never read.
  void CopyFromScreen(ScreenDC& screen, int width, int height) override;
  Rgb24Copy MakeRgb24Copy() const override;
  // Whether the pixels live in a segment the server writes into directly.
  bool SharesMemoryWithServer() const { return pixels_.Segment() != 0; }

 private:
  bool CopyThroughSegment(XcbScreenDC& screen, int width, int height);
  void CopyInBands(XcbScreenDC& screen, int width, int height);
  void FillWhite(int first_row, int rows, std::size_t from_byte = 0);

  int width_ = 0;
  int height_ = 0;
  std::size_t stride_ = 0;
  PixelFormat format_;
  PixelStorage pixels_;
  // The bitmap is white until the screen is copied into it. Rather than
  // paint every pixel white first (touching every page of a picture the
  // server is about to overwrite), the copy paints white only what it did
  // not reach, and until then the bitmap reads as all white.
  bool painted_ = false;
};

}  // namespace trevask
