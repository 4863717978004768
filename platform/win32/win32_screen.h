// The screen on Windows, through GDI.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "interfaces/screen.h"
#include "platform/win32/gdi_handles.h"
#include "platform/win32/remote_copy_rule.h"

namespace trevask {

// The device context of the whole screen, GetDC(NULL), taken when the
// object is made, once the process is known to see the desktop (its window
// station interactive, its thread's desktop the one receiving input) and
// the calling thread, which must make every call after, is made per-monitor
// DPI aware (MakeThreadPerMonitorAware); where either fails, no context is
// taken and every call raises EScreenUnavailable with the cause. A null
// context is kept like any other: the copy from it then fails. In a Remote
// Desktop session a copy of whole monitors that comes back all black fails
// too (WhyCopyShowsNothing): the session is drawing nothing.
class Win32Screen final : public ScreenDC {
 public:
  Win32Screen();
  // The primary monitor (SM_CXSCREEN by SM_CYSCREEN) copied with BitBlt and
  // SRCCOPY alone (no CAPTUREBLT) into a bitmap compatible with the screen,
  // then read as top-down 24-bit rows with GetDIBits; the bitmap and its
  // memory context are freed before this returns. Raises EScreenUnavailable
  // when the desktop cannot be seen or the copy fails (never a blank
  // picture), EOutOfResources with the system's message (or "Out of system
  // resources") when the bitmap, its context or the rows cannot be had.
  ScreenFrame CopyPrimaryScreen() override;
  // Every monitor EnumDisplayMonitors finds, in its order, named by its GDI
  // device ("\\.\DISPLAY2", in the ANSI code page, as the command line
  // comes) and placed at its rectangle in virtual-screen coordinates, whose
  // origin is the primary's top-left corner (so a monitor left of or above
  // the primary has a negative place). Raises EScreenUnavailable when the
  // desktop cannot be seen or the monitors cannot be read.
  std::vector<MonitorInfo> ListMonitors() override;
  // The monitor's rectangle, copied as CopyPrimaryScreen copies the
  // primary's, and raising as it does; also EScreenUnavailable for an index
  // the last list does not hold or a monitor gone since it was listed.
  ScreenFrame CopyMonitor(std::size_t index) override;
  // One copy of the whole virtual screen (SM_XVIRTUALSCREEN ...
  // SM_CYVIRTUALSCREEN), placed at its rectangle, so that every monitor
  // comes from the same moment. Raises as CopyPrimaryScreen does.
  std::vector<PlacedFrame> CopyDesktop() override;
  // Only `area` of the virtual screen, copied as CopyDesktop copies the
  // whole.
  std::vector<PlacedFrame> CopyRegion(const DesktopRect& area) override;
  // As ListDesktopWindows and FindDesktopWindow find them; EScreenUnavailable
  // also when the desktop cannot be seen.
  std::vector<WindowInfo> ListWindows() override;
  WindowInfo LocateWindow(const std::string& which) override;
  // The screen's pixels at the window's place, as CopyRegion reads them:
  // what covers the window covers it in the picture too.
  std::vector<PlacedFrame> CopyWindow(const WindowInfo& window, const DesktopRect& shown) override;
  // The cursor as ReadPointerImage draws it, for the capture to draw.
  std::optional<PointerImage> IncludePointer() override;
  void Release() override { dc_.reset(); }

 private:
  // A monitor of the last list, as the system knows it.
  struct ListedMonitor {
    HMONITOR handle = nullptr;
    std::wstring device;
    std::string name;
  };

  // Raises EScreenUnavailable, with the cause, where the screen cannot be
  // copied whole.
  void RequireScreen() const;
  // `frame`, the outcome of `copy`, unless it shows nothing of the screen:
  // then raises EScreenUnavailable with the cause.
  ScreenFrame RequireDrawn(ScreenFrame frame, ScreenCopy copy) const;
  std::vector<PlacedFrame> CopyPart(const DesktopRect& area, ScreenCopy copy);

  // Why the screen cannot be copied whole (no desktop to see, a scaled
  // display this thread cannot read in pixels); empty where it can.
  std::string refusal_;
  bool remote_session_ = false;
  std::vector<ListedMonitor> listed_;
  ScreenDCHandle dc_;
};

}  // namespace trevask
