/*
 * Cuts window places to the bounding box of the monitors, both to find one window's picture and to
 * list them all. The first raises when nothing is left; the listing skips such a window.
 */
#include "capture/window_list.h"

#include <algorithm>

#include "interfaces/errors.h"

namespace trevask {
namespace {

// The cast keeps bytes of 0x80 and above, negative where char is signed, from counting as control
// characters.
std::string OneLine(std::string title) {
  std::ranges::replace_if(
      title, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
  return title;
}

}  // namespace

DesktopRect ShownPart(const std::vector<MonitorInfo>& monitors, const WindowInfo& window) {
  const DesktopRect shown = Intersection(window.place, DesktopBounds(monitors));
  if (shown.width <= 0) {
    throw EScreenUnavailable("The window " + window.id + " is not on the desktop: its place is " +
                             GeometryText(window.place));
  }
  return shown;
}

std::vector<std::string> WindowListLines(const std::vector<WindowInfo>& windows,
                                         const std::vector<MonitorInfo>& monitors) {
  const DesktopRect desktop = DesktopBounds(monitors);
  std::vector<std::string> lines;
  for (const WindowInfo& window : windows) {
    if (window.place.width <= 0 || window.place.height <= 0) {
      // Still three fields, so that a line splits the same way.
      lines.push_back(window.id + " - " + OneLine(window.title));
      continue;
    }
    const DesktopRect shown = Intersection(window.place, desktop);
    if (shown.width <= 0) continue;
    // From desktop to picture coordinates: with the desktop's left edge at -1920, a window shown
    // from x -1820 gets 100.
    const DesktopRect in_picture{shown.x - desktop.x, shown.y - desktop.y, shown.width,
                                 shown.height};
    lines.push_back(window.id + " " + GeometryText(in_picture) + " " + OneLine(window.title));
  }
  return lines;
}

}  // namespace trevask
