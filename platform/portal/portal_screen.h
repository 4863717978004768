// The monitors of a GNOME session, through the desktop portal.
#pragma once

#include <chrono>
#include <vector>

#include "interfaces/screen.h"
#include "platform/dbus/session_bus.h"
#include "platform/portal/display_layout.h"
#include "platform/posix/deadline.h"

namespace trevask {

// How long the portal may take to answer a Screenshot call with its
// picture: the first call of a session starts the portal's services, and a
// person may have to allow screenshots first.
constexpr std::chrono::seconds kPortalAnswerBound{60};

struct PortalBounds {
  std::chrono::steady_clock::duration answer = kPortalAnswerBound;
  std::chrono::steady_clock::duration every_other = kDisplayAnswerBound;  // each call
};

class PortalScreen final : public ScreenDC {
 public:
  // Connects to the session bus (see SessionBusAddress). Never raises: with
  // no bus, the capture raises instead.
  explicit PortalScreen(PortalBounds bounds = {});

  // Asks GNOME's DisplayConfig for the monitor layout, then the desktop
  // portal for a picture of the whole desktop, reads the PNG file it saved
  // and returns the primary monitor's part of it (see LocatePrimary) in
  // device pixels, without the pointer. The portal's file is removed once
  // read, and on every failure after it was saved. Raises EScreenUnavailable
  // when there is no session bus, no DisplayConfig, no portal or no
  // Screenshot in it, the portal refuses or fails, a call is not answered
  // within `every_other` or the picture not within `answer`, or the picture
  // is not a local PNG file of the desktop's size; EOutOfResources when
  // there is no memory to decode it.
  ScreenFrame CopyPrimaryScreen() override;
  // Every logical monitor of DisplayConfig's layout, named by its (first)
  // monitor's connector and placed in the portal's picture of the whole
  // desktop (see LocateMonitors); asks the portal nothing. Raises
  // EScreenUnavailable as CopyPrimaryScreen does for DisplayConfig.
  std::vector<MonitorInfo> ListMonitors() override;
  // That list's monitor's part of a new portal picture, as CopyPrimaryScreen
  // gives the primary's; also raises EScreenUnavailable for an index past
  // the list, before the portal is asked.
  ScreenFrame CopyMonitor(std::size_t index) override;
  // A new portal picture whole, placed at the listed monitors' bounding box,
  // which it must match in size.
  std::vector<PlacedFrame> CopyDesktop() override;
  // What CopyDesktop gives: the part is cut from the whole.
  std::vector<PlacedFrame> CopyRegion(const DesktopRect& /*area*/) override {
    return CopyDesktop();
  }
  // GNOME Shell lists its windows to no other program: raises
  // EScreenUnavailable, saying so.
  std::vector<WindowInfo> ListWindows() override;
  // "active" alone: the focused window's own pixels, through Mutter's
  // screen cast (CaptureFocusedWindow), captured at once; GNOME does not
  // tell where it is, so its place is empty. Any other id raises
  // EScreenUnavailable, as does a session bus without that screen cast.
  WindowInfo LocateWindow(const std::string& which) override;
  // The picture LocateWindow took.
  std::vector<PlacedFrame> CopyWindow(const WindowInfo& window, const DesktopRect& shown) override;
  // The screen cast draws the pointer into a window's picture; the portal's
  // screenshots cannot hold it, so asked for, they raise EScreenUnavailable
  // instead, saying so.
  std::optional<PointerImage> IncludePointer() override;
  void Release() override {}

 private:
  // The portal's picture of the desktop, its file removed, and `where` in it.
  ScreenFrame CopyPartOfDesktop(const PartOfPicture& where);

  PortalBounds bounds_;
  SessionBus bus_;
  // What ListMonitors gave last: the list that indices and places refer to.
  MonitorsInPicture listed_;
  bool with_pointer_ = false;
  std::optional<ScreenFrame> window_picture_;  // as LocateWindow took it
};

}  // namespace trevask
