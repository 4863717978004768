#include "platform/portal/display_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>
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

PrimaryInPicture LocatePrimary(const DisplayLayout& layout) {
  const LogicalMonitor* primary = nullptr;
  Rectangle desktop;
  double factor = 1;
  bool first = true;
  for (const LogicalMonitor& monitor : layout.monitors) {
    if (monitor.mode_width <= 0 || monitor.mode_height <= 0 || !(monitor.scale > 0)) {
      throw EScreenUnavailable("A monitor of the display layout has no size");
    }
    const Rectangle place = PlaceOf(monitor, layout.logical);
    desktop = first
                  ? place
                  : Rectangle{std::min(desktop.left, place.left), std::min(desktop.top, place.top),
                              std::max(desktop.right, place.right),
                              std::max(desktop.bottom, place.bottom)};
    first = false;
    if (layout.logical) factor = std::max(factor, monitor.scale);
    if (monitor.primary && primary == nullptr) primary = &monitor;
  }
  if (primary == nullptr) throw EScreenUnavailable("The display layout has no primary monitor");

  const Rectangle place = PlaceOf(*primary, layout.logical);
  const auto to_picture = [factor](double value, double origin) {
    return ToPixel((value - origin) * factor);
  };
  PrimaryInPicture found;
  found.picture_width = to_picture(desktop.right, desktop.left);
  found.picture_height = to_picture(desktop.bottom, desktop.top);
  found.x = to_picture(place.left, desktop.left);
  found.y = to_picture(place.top, desktop.top);
  found.width = to_picture(place.right, desktop.left) - found.x;
  found.height = to_picture(place.bottom, desktop.top) - found.y;
  return found;
}

}  // namespace trevask
