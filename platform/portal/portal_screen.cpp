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
  const Deadline call_deadline = DeadlineAfter(bounds_.every_other);
  const std::string uri = TakePortalScreenshot(bus_, call_deadline, DeadlineAfter(bounds_.answer));
  const std::optional<std::string> path = LocalPathOfFileUri(uri);
  if (!path) throw EScreenUnavailable("The desktop portal's picture is not a local file: " + uri);
  const SavedPicture picture(*path);
  return ReadPngPart(picture.Descriptor(), picture.Path(), where);
}

std::vector<WindowInfo> PortalScreen::ListWindows() {
  throw EScreenUnavailable("The desktop portal tells nothing of the windows");
}

WindowInfo PortalScreen::LocateWindow(const std::string& /*which*/) {
  throw EScreenUnavailable("The desktop portal tells nothing of the windows");
}

std::optional<PointerImage> PortalScreen::IncludePointer() {
  throw EScreenUnavailable("The desktop portal's screenshot cannot hold the pointer");
}

}  // namespace trevask
