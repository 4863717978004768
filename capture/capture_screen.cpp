#include "capture/capture_screen.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/desktop_picture.h"
#include "capture/monitor_choice.h"
#include "capture/pixel_format.h"
#include "capture/pointer_overlay.h"
#include "capture/window_list.h"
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

// The primary monitor's place: the one marked primary, else the whole
// desktop, which is what a screen with no primary gives as its picture.
DesktopRect PrimaryPlace(const std::vector<MonitorInfo>& monitors) {
  const auto primary = std::ranges::find_if(monitors, &MonitorInfo::primary);
  return primary != monitors.end() ? primary->place : DesktopBounds(monitors);
}

// The picture `choice` asks for, and the part of the desktop it shows.
struct ChosenPicture {
  ScreenFrame frame;
  DesktopRect place;
};

// `place_wanted`: the primary's place is looked up only for a pointer to
// draw, so that a plain run asks the display for nothing more than before.
ChosenPicture CopyChosen(ScreenDC& screen, const MonitorChoice& choice, bool place_wanted) {
  switch (choice.kind) {
    case MonitorChoice::Kind::kPrimary: {
      ChosenPicture chosen{.frame = screen.CopyPrimaryScreen(), .place = {}};
      if (place_wanted) chosen.place = PrimaryPlace(screen.ListMonitors());
      return chosen;
    }
    case MonitorChoice::Kind::kNumber:
    case MonitorChoice::Kind::kName: {
      const std::vector<MonitorInfo> monitors = screen.ListMonitors();
      const std::size_t index = FindMonitor(monitors, choice);
      return {screen.CopyMonitor(index), monitors[index].place};
    }
    case MonitorChoice::Kind::kAll: {
      const std::vector<MonitorInfo> monitors = screen.ListMonitors();
      if (monitors.empty()) throw EScreenUnavailable("The display shows no monitor");
      return {ComposeDesktop(monitors, screen.CopyDesktop()), DesktopBounds(monitors)};
    }
    case MonitorChoice::Kind::kRegion: {
      const std::vector<MonitorInfo> monitors = screen.ListMonitors();
      const DesktopRect area = RegionOnDesktop(monitors, choice.region);
      return {ComposeArea(monitors, area, screen.CopyRegion(area)), area};
    }
    case MonitorChoice::Kind::kWindow: {
      const std::vector<MonitorInfo> monitors = screen.ListMonitors();
      const WindowInfo window = screen.LocateWindow(choice.which);
      if (window.place.width <= 0 || window.place.height <= 0) {
        // Only its own pixels, nowhere in particular.
        std::vector<PlacedFrame> pieces = screen.CopyWindow(window, {});
        if (pieces.empty()) throw EScreenUnavailable("No picture came of the window " + window.id);
        return {std::move(pieces.front().frame), {}};
      }
      const DesktopRect shown = ShownPart(monitors, window);
      return {ComposeArea(monitors, shown, screen.CopyWindow(window, shown)), shown};
    }
  }
  return {};
}

}  // namespace

void CaptureScreen(CaptureBitmap& bitmap, ScreenDC& screen, const MonitorChoice& choice,
                   bool with_pointer) {
  const std::optional<PointerImage> pointer = with_pointer ? screen.IncludePointer() : std::nullopt;
  ChosenPicture chosen = CopyChosen(screen, choice, pointer.has_value());
  ScreenFrame frame = std::move(chosen.frame);
  // A picture of no known place has the pointer only where the system drew it.
  if (pointer && chosen.place.width > 0) {
    frame = DrawPointer(std::move(frame), chosen.place, *pointer);
  }
  // Refused here, before any file is touched, rather than when encoding.
  if (frame.width > 0 && frame.height > 0 && !IsConvertible(frame.format)) {
    throw EScreenUnavailable("The display's pixel format is not supported");
  }
  bitmap.Assign(std::move(frame));
}

}  // namespace trevask
