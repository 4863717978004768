// Whether a copy of the screen is a picture of it, where a Remote Desktop
// session may draw nothing. A session whose client window is minimised
// stops drawing; its desktop opens as usual, and every copy comes back
// black. Kept apart from the calls that copy, so that the rule can be tried
// with any frame.
#pragma once

#include <string>

#include "interfaces/screen.h"

namespace trevask {

// What a copy asked the screen for: a monitor, every monitor, or a part of
// the desktop.
enum class ScreenCopy {
  kPrimary,
  kMonitor,
  kDesktop,  // every monitor in one picture
  kRegion,
  kWindow,
};

// Whether every pixel of `frame` is black: no bit of its format's red, green
// or blue masks set. Bits outside the masks and the bytes that pad a row to
// its stride are not looked at. Reads the stored rows, which must all be
// in, and stops at the first pixel that is not black. A frame of no pixels
// is not black: there is nothing to see.
bool IsAllBlack(const ScreenFrame& frame);

// Why `frame`, the outcome of `copy`, is no picture, with the remedy, in a
// sentence; empty when it is a picture. Only in a remote session, and only
// for whole monitors, is a frame that is all black refused: on the console
// a black screen is a picture like any other, and a region or a window may
// well be black. The pixels are looked at only where the frame could be
// refused.
std::string WhyCopyShowsNothing(const ScreenFrame& frame, ScreenCopy copy, bool remote_session);

}  // namespace trevask
