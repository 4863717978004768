#include "interfaces/monitors.h"

#include <algorithm>
#include <string>

namespace trevask {

DesktopRect DesktopBounds(const std::vector<MonitorInfo>& monitors) {
  if (monitors.empty()) return {};
  int left = monitors.front().place.x;
  int top = monitors.front().place.y;
  int right = left + monitors.front().place.width;
  int bottom = top + monitors.front().place.height;
  for (const MonitorInfo& monitor : monitors) {
    const DesktopRect& place = monitor.place;
    left = std::min(left, place.x);
    top = std::min(top, place.y);
    right = std::max(right, place.x + place.width);
    bottom = std::max(bottom, place.y + place.height);
  }
  return {left, top, right - left, bottom - top};
}

std::string GeometryText(const DesktopRect& rect) {
  return std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" +
         std::to_string(rect.x) + "+" + std::to_string(rect.y);
}

}  // namespace trevask
