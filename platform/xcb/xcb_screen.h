// The screen of the X server named by DISPLAY.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/screen.h"
#include "platform/xcb/shared_segment.h"
#include "platform/xcb/xcb_handles.h"
#include "platform/xcb/xcb_monitors.h"

namespace trevask {

// How the server lays out an image of its root window: the pixel format and
// the padding of each row.
struct ImageLayout {
  PixelFormat format;
  int scanline_pad_bits = 32;
};

// Rows of each strip CopyArea reads through a segment, for rows `stride`
// bytes apart, and the size of that segment: two strips' worth is all the
// memory the server writes into.
int StripRows(std::size_t stride, int height);
std::size_t StripSegmentBytes(std::size_t stride, int height);

// Copies `area` of `root` into `pixels`, rows `stride` bytes apart as the
// server lays them out: through `strips`, when it is a segment of
// StripSegmentBytes, in strips copied one after the other while the
// server is held, so that they make one picture as a single copy would;
// else through GetImage in bands that each fit one request. Raises
// EScreenUnavailable when the server refuses any of it or the connection is
// lost on the way: a white or partial picture would hide that the screen was
// never read.
void CopyArea(xcb_connection_t* connection, xcb_window_t root, const MonitorRect& area,
              const ImageLayout& layout, std::size_t stride, std::uint8_t* pixels,
              const SharedSegment& strips);

// The connection to the X server plays the part of the screen's device
// context. Connecting never raises: with no server to reach, the capture
// raises instead, inside the region that reports failures.
class XcbScreen final : public ScreenDC {
 public:
  // Connects to the X server named by DISPLAY, waiting at most the bound for
  // it to answer.
  XcbScreen();
  XcbScreen(const XcbScreen&) = delete;
  XcbScreen& operator=(const XcbScreen&) = delete;
  // Waits for a copy still under way.
  ~XcbScreen() override;
  // Whether the server is Xwayland, whose root window holds no picture of
  // the screen: it has the XWAYLAND extension, or RandR outputs named
  // XWAYLAND... Raises EScreenUnavailable when there is no usable
  // connection.
  bool IsXwayland();
  // The primary monitor, from its top-left corner: the RandR 1.5 primary
  // monitor, else the primary output's CRTC, else the whole root window; in
  // the server's own pixel format, copied through memory shared with the
  // server where MIT-SHM allows. A server that does not answer within the
  // bound fails the capture. Through shared memory the frame is returned
  // while its rows are still coming in, in strips, on a thread of their own.
  ScreenFrame CopyPrimaryScreen() override;
  // The monitors, as ListScreenMonitors finds them. Where none is marked
  // primary, the one that is the primary's picture is.
  std::vector<MonitorInfo> ListMonitors() override;
  // Read as the primary is.
  ScreenFrame CopyMonitor(std::size_t index) override;
  // One copy of the monitors' bounding box while the server is held.
  std::vector<PlacedFrame> CopyDesktop() override;
  // One copy of just `area` of the root window while the server is held.
  std::vector<PlacedFrame> CopyRegion(const DesktopRect& area) override;
  // As ListScreenWindows and FindScreenWindow find them.
  std::vector<WindowInfo> ListWindows() override;
  WindowInfo LocateWindow(const std::string& which) override;
  // One picture placed at `shown`, read while the server is held. Where a
  // compositing manager holds the screen and keeps the window's frame
  // redirected, the frame's own pixels, of the part of the window that
  // `shown` was of its place when it was found, wherever it stands now:
  // what covers the window is not in the picture. Else the root's pixels at
  // `shown`: what covers the window covers it in the picture too. Raises
  // EScreenUnavailable, naming the window, when it is no longer there or
  // shown, or has shrunk past that part, and as CopyRegion does.
  std::vector<PlacedFrame> CopyWindow(const WindowInfo& window, const DesktopRect& shown) override;
  // XFixes' image of the pointer, for the capture to draw.
  std::optional<PointerImage> IncludePointer() override;
  void Release() override;

  // What the capture finds out about the server. Each raises
  // EScreenUnavailable when there is no usable connection.
  xcb_connection_t* Connection();
  MonitorRect QueryPrimaryMonitor();
  std::vector<MonitorInfo> QueryMonitors();
  // For the root window's depth and visual, or the given ones.
  ImageLayout QueryImageLayout();
  ImageLayout QueryImageLayout(std::uint8_t depth, xcb_visualid_t visual_id);
  SharedMemorySupport QuerySharedMemory();

  struct CopyUnderWay;

 private:
  // A copy of `area` laid out in the server's image layout, not yet begun.
  struct LaidOutCopy {
    MonitorRect area;
    ImageLayout layout;
    std::size_t stride;
    std::shared_ptr<CopyUnderWay> copy;  // none for an area of no pixels
  };
  LaidOutCopy LayOutCopy(const MonitorRect& monitor, const ImageLayout& layout);
  static ScreenFrame FrameOf(const LaidOutCopy& laid);
  // The whole copy, before it returns.
  ScreenFrame CopyRect(const MonitorRect& monitor);
  // The whole copy of `area` of `drawable`, in its coordinates and
  // `layout`, the server held by the caller.
  ScreenFrame CopyHeldRect(xcb_drawable_t drawable, const MonitorRect& area,
                           const ImageLayout& layout);
  ScreenFrame CopyWindowPart(const WindowInfo& window, const DesktopRect& shown);
  // The copy of the monitor `which` finds, its rows still coming in.
  ScreenFrame StartCopy(const std::function<MonitorRect()>& which);
  // Runs `copy` with the bound on every answer it waits for.
  template <typename Copy>
  auto Bounded(Copy copy);

  XcbConnection connection_;
  std::shared_ptr<CopyUnderWay> reading_;  // the copy last started
  std::vector<MonitorInfo> monitors_;      // as ListMonitors found them
  std::string failure_;
  const xcb_screen_t* screen_ = nullptr;  // lives in the connection's setup
  int screen_number_ = 0;
};

}  // namespace trevask
