// The screen, as every display back-end offers it: it reads the primary
// screen, one other monitor, all of them, a part of the desktop or a window
// once and yields the picture, in the display's own pixel format, and tells
// where the windows and the pointer are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/monitors.h"
#include "interfaces/picture_rows.h"

namespace trevask {

// A TrueColor pixel format: each pixel is bits_per_pixel bits, stored in
// memory with the given byte order, and each channel is a contiguous run of
// bits selected by its mask.
struct PixelFormat {
  int bits_per_pixel = 32;
  std::uint32_t red_mask = 0xFF0000;
  std::uint32_t green_mask = 0x00FF00;
  std::uint32_t blue_mask = 0x0000FF;
  bool most_significant_byte_first = false;
};

// How the stored rows hold the upright picture, in the terms of a Wayland
// output's transform: the stored rows are the upright picture turned
// counter-clockwise by the given angle, after mirroring it left to right for
// the flipped ones. After a quarter turn a stored row runs down the picture.
enum class FrameTransform {
  kNormal,
  k90,
  k180,
  k270,
  kFlipped,
  kFlipped90,
  kFlipped180,
  kFlipped270,
};

// Keeps a frame's pixels alive, however the back-end came by them (memory it
// shares with a display server, a mapped buffer, a decoded file).
class FrameMemory {
 public:
  virtual ~FrameMemory() = default;
};

// The picture of the primary screen as a back-end read it: `width` by
// `height` pixels upright, stored in `format` as rows `stride` bytes apart
// (a negative stride: each stored row lies before the one above it),
// starting at `pixels`, which `memory` keeps alive, and holding the picture
// as `transform` says. Pixels the read did not reach (a screen that shrank
// between its size and its copy) are white. A screen of
// no width or height gives an empty frame. With `arriving`, which `memory`
// keeps alive, the back-end is still reading the rows, top to bottom, of an
// upright frame; they may be read as they come.
struct ScreenFrame {
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
  PixelFormat format;
  FrameTransform transform = FrameTransform::kNormal;
  const std::uint8_t* pixels = nullptr;
  std::unique_ptr<FrameMemory> memory;
  const ArrivingRows* arriving = nullptr;
};

// A picture of part of the desktop and where it goes in the picture of all
// monitors: the frame, scaled to `place`'s size if it differs.
struct PlacedFrame {
  ScreenFrame frame;
  DesktopRect place;
};

// A window as it shows on the desktop.
struct WindowInfo {
  std::string id;  // the system's own, as the window listing prints it
  // Its frame and title bar, without the shadow, in the monitors' pixels;
  // empty where the system does not tell where the window is.
  DesktopRect place;
  std::string title;  // UTF-8
};

// The pointer's image where it shows: `place` in the monitors' pixels (the
// hot spot already taken off), `pixels` its rows top to bottom, each pixel
// 0xAARRGGBB with the colour already multiplied by the alpha.
struct PointerImage {
  DesktopRect place;
  std::vector<std::uint32_t> pixels;
};

// The screen's device context: the way to the primary screen's pixels,
// whose top-left corner is the picture's (0, 0). The driver takes it before
// the capture and gives it back after the save.
class ScreenDC {
 public:
  virtual ~ScreenDC() = default;
  // Reads the primary screen once and returns its picture, with nothing
  // added to it (no pointer, no frame). Raises EScreenUnavailable when there
  // is no screen to read (no display reachable, no desktop to see, a lost
  // connection, no way to capture) or the copy fails, EOutOfResources when
  // the pixels' memory cannot be had.
  virtual ScreenFrame CopyPrimaryScreen() = 0;
  // Every monitor there is a picture of, in the system's own order. Raises
  // as CopyPrimaryScreen does when the display cannot be read.
  virtual std::vector<MonitorInfo> ListMonitors() = 0;
  // The picture of the monitor at `index` in the list ListMonitors gave last,
  // whole, as CopyPrimaryScreen gives the primary's, and raising as it does.
  virtual ScreenFrame CopyMonitor(std::size_t index) = 0;
  // Pictures that together hold every monitor of that list, taken as near
  // one moment as the system allows, each with its place. What lies outside
  // every monitor may hold anything. Raises as CopyPrimaryScreen does.
  virtual std::vector<PlacedFrame> CopyDesktop() = 0;
  // Pictures that together hold `area`, a rectangle in the same pixels as
  // the monitors' places and within their bounding box, taken as CopyDesktop
  // takes its own; what lies outside every monitor may hold anything.
  // Back-ends that can read only that part of the screen do; the others give
  // what CopyDesktop gives, and the part is cut from it.
  virtual std::vector<PlacedFrame> CopyRegion(const DesktopRect& area) = 0;
  // The windows shown on the desktop, in the system's own order. Raises
  // EScreenUnavailable, saying so, where the system does not tell.
  virtual std::vector<WindowInfo> ListWindows() = 0;
  // The window `which` names: "active" for the one with the keyboard focus,
  // else an id as ListWindows gives them. Raises EScreenUnavailable, with
  // the cause, when there is no such window or it is not shown: never
  // another window in its place.
  virtual WindowInfo LocateWindow(const std::string& which) = 0;
  // Pictures that hold `window` as LocateWindow found it, with their places:
  // the window's own pixels where the system hands them over, else what the
  // screen shows at its place (so what covers it covers it in the picture),
  // read as CopyRegion reads `shown`, the part of its place on the desktop.
  // A window of no known place comes as one picture of its own pixels.
  virtual std::vector<PlacedFrame> CopyWindow(const WindowInfo& window,
                                              const DesktopRect& shown) = 0;
  // Asks for the pointer in the pictures the copies give from now on.
  // Back-ends whose system draws it into their copies ask it to and return
  // nothing; the others return its image as it shows now, for the capture to
  // draw, or nothing when it is hidden. Raises EScreenUnavailable, saying
  // so, where the system does not tell.
  virtual std::optional<PointerImage> IncludePointer() = 0;
  // Gives the device context back. The driver calls it once, in its clean-up;
  // a frame already returned stays valid.
  virtual void Release() = 0;
};

}  // namespace trevask
