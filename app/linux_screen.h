// The screen of a Linux session, whatever kind of session it is.
#pragma once

#include <memory>
#include <vector>

#include "interfaces/screen.h"

namespace trevask {

// Chooses the back-end when the screen is first read, inside the region
// that reports failures, from the environment:
// 1. TREVASK_CAPTURE set (not empty): "x11", "wayland" (the compositor's
//    screen copy), "kwin" or "portal" runs only that back-end; any other
//    value fails the capture.
// 2. WAYLAND_DISPLAY set: the Wayland session there.
// 3. DISPLAY set: that X server, unless it is Xwayland, whose root window
//    holds no picture: then the Wayland session whose socket is in the
//    runtime folder.
// 4. Otherwise X11, which fails for want of a display.
// In a Wayland session: the compositor's screen copy protocol where it
// offers one, else KWin's screenshot interface where the session bus has it,
// else the desktop portal (GNOME); with none of them the capture fails,
// never a black picture.
class LinuxScreen final : public ScreenDC {
 public:
  ScreenFrame CopyPrimaryScreen() override;
  std::vector<MonitorInfo> ListMonitors() override;
  ScreenFrame CopyMonitor(std::size_t index) override;
  std::vector<PlacedFrame> CopyDesktop() override;
  std::vector<PlacedFrame> CopyRegion(const DesktopRect& area) override;
  std::vector<WindowInfo> ListWindows() override;
  WindowInfo LocateWindow(const std::string& which) override;
  std::vector<PlacedFrame> CopyWindow(const WindowInfo& window, const DesktopRect& shown) override;
  std::optional<PointerImage> IncludePointer() override;
  void Release() override;

 private:
  ScreenDC& Chosen();

  std::unique_ptr<ScreenDC> chosen_;
};

}  // namespace trevask
