#include "capture/capture_screen.h"

#include <string>
#include <utility>
#include <vector>

#include "capture/desktop_picture.h"
#include "capture/monitor_choice.h"
#include "capture/pixel_format.h"
#include "interfaces/errors.h"

namespace trevask {
namespace {

// Where `region`, given from the top-left corner of the picture of every
// monitor, lies among the monitors' places. Raises EScreenUnavailable, with
// the desktop's size, when it is not wholly inside that picture: a part is
// never taken in its place.
DesktopRect RegionOnDesktop(const std::vector<MonitorInfo>& monitors, const DesktopRect& region) {
  if (monitors.empty()) throw EScreenUnavailable("The display shows no monitor");
  const DesktopRect desktop = DesktopBounds(monitors);
  // In 64 bits: an edge may lie near the end of the int range.
  if (static_cast<long long>(region.x) + region.width > desktop.width ||
      static_cast<long long>(region.y) + region.height > desktop.height) {
    throw EScreenUnavailable("The region " + GeometryText(region) +
                             " is not wholly inside the desktop, which is " +
                             std::to_string(desktop.width) + "x" + std::to_string(desktop.height));
  }
  return {desktop.x + region.x, desktop.y + region.y, region.width, region.height};
}

ScreenFrame CopyChosen(ScreenDC& screen, const MonitorChoice& choice) {
  switch (choice.kind) {
    case MonitorChoice::Kind::kPrimary:
      return screen.CopyPrimaryScreen();
    case MonitorChoice::Kind::kNumber:
    case MonitorChoice::Kind::kName: {
      const std::vector<MonitorInfo> monitors = screen.ListMonitors();
      return screen.CopyMonitor(FindMonitor(monitors, choice));
    }
    case MonitorChoice::Kind::kAll: {
      const std::vector<MonitorInfo> monitors = screen.ListMonitors();
      if (monitors.empty()) throw EScreenUnavailable("The display shows no monitor");
      return ComposeDesktop(monitors, screen.CopyDesktop());
    }
    case MonitorChoice::Kind::kRegion: {
      const std::vector<MonitorInfo> monitors = screen.ListMonitors();
      const DesktopRect area = RegionOnDesktop(monitors, choice.region);
      return ComposeArea(monitors, area, screen.CopyRegion(area));
    }
  }
  return {};
}

}  // namespace

void CaptureScreen(CaptureBitmap& bitmap, ScreenDC& screen, const MonitorChoice& choice) {
  ScreenFrame frame = CopyChosen(screen, choice);
  // Refused here, before any file is touched, rather than when encoding.
  if (frame.width > 0 && frame.height > 0 && !IsConvertible(frame.format)) {
    throw EScreenUnavailable("The display's pixel format is not supported");
  }
  bitmap.Assign(std::move(frame));
}

}  // namespace trevask
