#include "platform/portal/portal_screen.h"

#include <optional>
#include <string>

#include "interfaces/errors.h"
#include "platform/portal/display_config.h"
#include "platform/portal/display_layout.h"
#include "platform/portal/file_uri.h"
#include "platform/portal/png_frame.h"
#include "platform/portal/portal_screenshot.h"
#include "platform/portal/saved_picture.h"
#include "platform/portal/screencast_window.h"

namespace trevask {

PortalScreen::PortalScreen(PortalBounds bounds) : bounds_(bounds) {}

ScreenFrame PortalScreen::CopyPrimaryScreen() {
  // The layout first: without it the picture could not be used, and the
  // portal would save a file for nothing.
  return CopyPartOfDesktop(
      LocatePrimary(ReadDisplayLayout(bus_, DeadlineAfter(bounds_.every_other))));
}

std::vector<MonitorInfo> PortalScreen::ListMonitors() {
  listed_ = LocateMonitors(ReadDisplayLayout(bus_, DeadlineAfter(bounds_.every_other)));
  return listed_.monitors;
}

ScreenFrame PortalScreen::CopyMonitor(std::size_t index) {
  return CopyPartOfDesktop(listed_.Part(index));
}

std::vector<PlacedFrame> PortalScreen::CopyDesktop() {
  if (listed_.monitors.empty()) throw EScreenUnavailable("GNOME's monitors were not listed");
  std::vector<PlacedFrame> pieces;
  // The picture is the monitors' bounding box, from its corner, so it goes
  // there whole; the size check in the read keeps a picture of a layout
  // that changed since the list from being placed as if it had not.
  pieces.push_back({CopyPartOfDesktop(listed_.Whole()), DesktopBounds(listed_.monitors)});
  return pieces;
}

ScreenFrame PortalScreen::CopyPartOfDesktop(const PartOfPicture& where) {
  if (with_pointer_) {
    throw EScreenUnavailable(
        "GNOME draws the pointer only into a screen cast, whose pictures of the screen hold the "
        "Shell's recording indicator: -pointer works with -window active here");
  }
  const Deadline call_deadline = DeadlineAfter(bounds_.every_other);
  const std::string uri = TakePortalScreenshot(bus_, call_deadline, DeadlineAfter(bounds_.answer));
  const std::optional<std::string> path = LocalPathOfFileUri(uri);
  if (!path) throw EScreenUnavailable("The desktop portal's picture is not a local file: " + uri);
  const SavedPicture picture(*path);
  return ReadPngPart(picture.Descriptor(), picture.Path(), where);
}

std::vector<WindowInfo> PortalScreen::ListWindows() {
  throw EScreenUnavailable(
      "GNOME Shell lists its windows to no other program: -window active takes the focused one");
}

WindowInfo PortalScreen::LocateWindow(const std::string& which) {
  if (which != "active") {
    throw EScreenUnavailable(
        "GNOME tells no other program its windows' ids: -window active takes the focused one");
  }
  const Deadline deadline = DeadlineAfter(bounds_.every_other);
  if (!OffersMutterScreenCast(bus_, deadline)) {
    throw EScreenUnavailable(
        "The session bus has no screen cast of Mutter's (org.gnome.Mutter.ScreenCast), through "
        "which GNOME gives a window's picture");
  }
  window_picture_ = CaptureFocusedWindow(bus_, with_pointer_, deadline);
  return {.id = which, .place = {}, .title = {}};
}

std::vector<PlacedFrame> PortalScreen::CopyWindow(const WindowInfo& /*window*/,
                                                  const DesktopRect& /*shown*/) {
  std::vector<PlacedFrame> pieces;
  if (window_picture_) {
    pieces.push_back({std::move(*window_picture_), {}});
    window_picture_.reset();
  }
  return pieces;
}

std::optional<PointerImage> PortalScreen::IncludePointer() {
  with_pointer_ = true;
  return std::nullopt;
}

}  // namespace trevask
