// A frame whose pixels are a picture of its own, for the capture to write
// into before it hands the frame on.
#pragma once

#include "interfaces/rgb24_copy.h"
#include "interfaces/screen.h"

namespace trevask {

struct OwnedFrame {
  ScreenFrame frame;            // upright, packed blue, green, red bytes
  Rgb24Copy* canvas = nullptr;  // its pixels, kept alive by frame.memory
};

// A new frame of `width` by `height` pixels, not yet written. Raises
// EOutOfResources when the memory cannot be had.
OwnedFrame NewOwnedFrame(int width, int height);

}  // namespace trevask
