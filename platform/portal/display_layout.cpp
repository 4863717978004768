#include "platform/portal/display_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <utility>

#include "interfaces/errors.h"

namespace trevask {
namespace {

struct Rectangle {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// The monitor's rectangle in the layout's units.
Rectangle PlaceOf(const LogicalMonitor& monitor, bool logical) {
  double width = monitor.mode_width;
  double height = monitor.mode_height;
  // Odd transforms turn the monitor a quarter.
  if ((monitor.transform & 1U) != 0) std::swap(width, height);
  if (logical) {
    // Mutter offers only the scales that give a whole logical size.
    width = std::round(width / monitor.scale);
    height = std::round(height / monitor.scale);
  }
  const double x = monitor.x;
  const double y = monitor.y;
  return {x, y, x + width, y + height};
}

int ToPixel(double value) {
  // roundf, as Clutter sizes the picture; a layout this large is no desktop.
  if (!(std::abs(value) < INT_MAX / 2.0))
    throw EScreenUnavailable("The display layout is too large");
  return static_cast<int>(std::lround(value));
}

}  // namespace

PartOfPicture MonitorsInPicture::Part(std::size_t index) const {
  if (index >= monitors.size()) {
    throw EScreenUnavailable("There is no monitor " + std::to_string(index + 1) +
                             " in GNOME's display layout");
  }
  const DesktopRect& place = monitors[index].place;
  return {picture_width, picture_height, place.x, place.y, place.width, place.height};
}

MonitorsInPicture LocateMonitors(const DisplayLayout& layout) {
  if (layout.monitors.empty()) throw EScreenUnavailable("The display layout has no monitor");
  std::vector<Rectangle> places;
  Rectangle desktop;
  double factor = 1;
  for (const LogicalMonitor& monitor : layout.monitors) {
    if (monitor.mode_width <= 0 || monitor.mode_height <= 0 || !(monitor.scale > 0)) {
      throw EScreenUnavailable("A monitor of the display layout has no size");
    }
    const Rectangle place = PlaceOf(monitor, layout.logical);
    desktop = places.empty()
                  ? place
                  : Rectangle{std::min(desktop.left, place.left), std::min(desktop.top, place.top),
                              std::max(desktop.right, place.right),
                              std::max(desktop.bottom, place.bottom)};
    places.push_back(place);
    if (layout.logical) factor = std::max(factor, monitor.scale);
  }

  // Each edge is rounded once, from the desktop's corner, so monitors that
  // touch in the layout touch in the picture too.
  const auto to_picture = [factor](double value, double origin) {
    return ToPixel((value - origin) * factor);
  };
  MonitorsInPicture found;
  found.picture_width = to_picture(desktop.right, desktop.left);
  found.picture_height = to_picture(desktop.bottom, desktop.top);
  bool primary_seen = false;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const Rectangle& place = places[i];
    MonitorInfo monitor;
    monitor.name = layout.monitors[i].connector;
    monitor.place.x = to_picture(place.left, desktop.left);
    monitor.place.y = to_picture(place.top, desktop.top);
    monitor.place.width = to_picture(place.right, desktop.left) - monitor.place.x;
    monitor.place.height = to_picture(place.bottom, desktop.top) - monitor.place.y;
    monitor.picture_width = monitor.place.width;
    monitor.picture_height = monitor.place.height;
    // Mutter marks one; were it ever two, the first is the one a run takes.
    monitor.primary = layout.monitors[i].primary && !primary_seen;
    primary_seen = primary_seen || monitor.primary;
    found.monitors.push_back(std::move(monitor));
  }
  return found;
}

PartOfPicture LocatePrimary(const DisplayLayout& layout) {
  const MonitorsInPicture found = LocateMonitors(layout);
  const auto primary = std::find_if(found.monitors.begin(), found.monitors.end(),
                                    [](const MonitorInfo& monitor) { return monitor.primary; });
  if (primary == found.monitors.end()) {
    throw EScreenUnavailable("The display layout has no primary monitor");
  }
  return found.Part(static_cast<std::size_t>(primary - found.monitors.begin()));
}

}  // namespace trevask
