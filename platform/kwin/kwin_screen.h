// The screens of a KDE Plasma session on Wayland, through KWin's own
// screenshot interface: KWin offers no screen copy protocol to ordinary
// clients, but hands a program with a desktop entry that lists
// org.kde.KWin.ScreenShot2 the pixels of any screen.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/screen.h"
#include "platform/dbus/session_bus.h"
#include "platform/wayland/wayland_connection.h"

namespace trevask {

class KwinScreen final : public ScreenDC {
 public:
  // KWin's compositor listens at `socket` (a name in the runtime folder, or
  // an absolute path), and its screenshot interface is on the session bus;
  // `runtime_folder` is this user's own, for the file of the script that
  // lists KWin's windows. Never raises: what cannot be reached raises at the
  // capture.
  KwinScreen(const std::string& socket, std::string runtime_folder);
  ~KwinScreen() override;
  KwinScreen(const KwinScreen&) = delete;
  KwinScreen& operator=(const KwinScreen&) = delete;

  // Whether the session bus has KWin's screenshot interface; false when
  // there is no session bus. Raises EScreenUnavailable when the bus does not
  // answer within the bound.
  bool OffersScreenShot() const;

  // The primary screen, which Plasma 5.27 and later name first in KDE's
  // output order (kde_output_order_v1), whole, in its device pixels, with
  // the pointer only once IncludePointer asked. Raises EScreenUnavailable when the compositor
  // cannot be reached or announces no output order or no screen, when KWin refuses or fails the
  // capture (see CaptureKwinScreen), or when an answer does not come within the bound;
  // EOutOfResources when memory runs out.
  ScreenFrame CopyPrimaryScreen() override;
  // Every screen KWin shows, in the order the compositor announces them, by
  // the names CaptureScreen takes, placed in the pixels of KWin's picture of
  // the whole workspace, the primary as CopyPrimaryScreen finds it. Raises
  // as CopyPrimaryScreen does, and when there is no screen with a mode.
  std::vector<MonitorInfo> ListMonitors() override;
  // The screen of that list, as CopyPrimaryScreen gives the primary.
  ScreenFrame CopyMonitor(std::size_t index) override;
  // KWin's one picture of the whole workspace (CaptureKwinWorkspace), placed
  // at the listed screens' bounding box.
  std::vector<PlacedFrame> CopyDesktop() override;
  // KWin's picture of the logical area that holds `area` (CaptureArea).
  std::vector<PlacedFrame> CopyRegion(const DesktopRect& area) override;
  // The windows KWin shows (ListKwinWindows), placed in the monitors'
  // pixels as LocateWindow places them. Raises as ListKwinWindows does, and
  // as ListMonitors does when the compositor cannot be reached.
  std::vector<WindowInfo> ListWindows() override;
  // The active window, or the one KWin's id `which` names, captured at once
  // with its decoration and without its shadow (CaptureActiveWindow,
  // CaptureWindow), and placed where KWin describes its frame. Raises
  // EScreenUnavailable for an id KWin does not know or a minimised window.
  WindowInfo LocateWindow(const std::string& which) override;
  // The window's own pixels, as LocateWindow captured them.
  std::vector<PlacedFrame> CopyWindow(const WindowInfo& window, const DesktopRect& shown) override;
  // KWin draws the pointer into the pictures that follow.
  std::optional<PointerImage> IncludePointer() override;
  void Release() override;

 private:
  struct Globals;
  // Binds the compositor's globals and learns its outputs and their order
  // once; a later call returns what the first learnt.
  Globals& BindGlobals(Deadline deadline);
  std::string PrimaryScreenName(Deadline deadline);

  WaylandConnection compositor_;
  std::string runtime_folder_;
  SessionBus bus_;
  // Destroyed before the connection they were made on.
  std::unique_ptr<Globals> globals_;
  std::vector<MonitorInfo> monitors_;  // as ListMonitors gave them last
  bool with_pointer_ = false;
  std::optional<PlacedFrame> window_picture_;  // as LocateWindow captured it
};

}  // namespace trevask
