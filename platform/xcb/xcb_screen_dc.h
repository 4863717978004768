// The screen of the X server named by DISPLAY.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>

#include "capture/pixel_format.h"
#include "platform/screen.h"
#include "platform/xcb/xcb_handles.h"

namespace trevask {

// A rectangle of the root window, in pixels.
struct MonitorRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// How the server can share memory with Trevask.
struct SharedMemorySupport {
  bool segments = false;      // MIT-SHM present
  bool file_handles = false;  // MIT-SHM 1.2 over a local socket: memfd segments
};

// The connection to the X server plays the part of the screen's device
// context. Connecting never raises: with no server to reach, the capture
// raises instead, inside the region that reports failures.
class XcbScreenDC final : public ScreenDC {
 public:
  XcbScreenDC();
  void Release() override;
  // The primary monitor: the RandR 1.5 primary monitor, else the primary
  // output's CRTC, else the whole root window. The width asks the server;
  // the height comes from that same answer, so the two always describe one
  // monitor.
  int ReadScreenWidth() override;
  int ReadScreenHeight() override;

  // What the bitmap needs to copy the screen. Each raises EScreenUnavailable
  // when there is no usable connection.
  xcb_connection_t* Connection();
  xcb_window_t Root();
  const PixelFormat& Format();
  int ScanlinePadBits();
  SharedMemorySupport SharedMemory();
  // The primary monitor as last read.
  MonitorRect Monitor() const { return monitor_; }

 private:
  void Inspect();
  MonitorRect QueryPrimaryMonitor();

  XcbConnection connection_;
  std::string failure_;
  const xcb_screen_t* screen_ = nullptr;  // lives in the connection's setup
  std::optional<std::pair<std::uint32_t, std::uint32_t>> randr_version_;
  bool inspected_ = false;
  PixelFormat format_;
  int scanline_pad_bits_ = 32;
  SharedMemorySupport shared_memory_;
  MonitorRect monitor_;
};

}  // namespace trevask
