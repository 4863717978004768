/*
 * Computes with rectangles whose right and bottom edges, x + width and y + height, lie just
 * outside them. Bounds and intersection come from minima and maxima of those edges, the covered
 * area from a grid cut along them.
 */
#include "interfaces/monitors.h"

#include <algorithm>
#include <string>

namespace trevask {

DesktopRect DesktopBounds(const std::vector<MonitorInfo>& monitors) {
  if (monitors.empty()) return {};
  // Starts from a real monitor, not from zero, so a desktop lying wholly right of or below the
  // origin keeps its true corner.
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

DesktopRect Intersection(const DesktopRect& a, const DesktopRect& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  // Rectangles that merely touch give right == left or bottom == top, and count as sharing
  // nothing.
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

long long CoveredPixels(const std::vector<MonitorInfo>& monitors) {
  // The plane cut at every monitor's edges: each cell lies wholly inside or
  // wholly outside each monitor.
  std::vector<int> xs;
  std::vector<int> ys;
  for (const MonitorInfo& monitor : monitors) {
    xs.push_back(monitor.place.x);
    xs.push_back(monitor.place.x + monitor.place.width);
    ys.push_back(monitor.place.y);
    ys.push_back(monitor.place.y + monitor.place.height);
  }
  // Duplicate edges may stay: they make cells of zero width or height, which add nothing. Two
  // 10x10 monitors at x 0 and 5 give xs 0, 5, 10, 15 and three cells of 50 pixels, 150 in all.
  std::ranges::sort(xs);
  std::ranges::sort(ys);
  long long covered = 0;
  // Comparing i + 1 with the size keeps an empty list from wrapping the unsigned bound.
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
      const bool inside = std::ranges::any_of(monitors, [&](const MonitorInfo& monitor) {
        const DesktopRect& place = monitor.place;
        return place.x <= xs[i] && xs[i + 1] <= place.x + place.width && place.y <= ys[j] &&
               ys[j + 1] <= place.y + place.height;
      });
      // Widened before multiplying, so that the product cannot overflow an int.
      if (inside) covered += static_cast<long long>(xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j]);
    }
  }
  return covered;
}

// A negative offset keeps its sign after the plus: x = -1920 prints as "+-1920".
std::string GeometryText(const DesktopRect& rect) {
  return std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" +
         std::to_string(rect.x) + "+" + std::to_string(rect.y);
}

}  // namespace trevask
