// The monitors of a desktop, and which of them a run captures.
#pragma once

#include <string>
#include <vector>

namespace trevask {

// A rectangle of the desktop in the pixels of the picture of all monitors.
struct DesktopRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const DesktopRect&, const DesktopRect&) = default;
};

// `rect` as WIDTHxHEIGHT+X+Y, the geometry the monitor listing prints and
// "-region" reads.
std::string GeometryText(const DesktopRect& rect);

// The part `a` and `b` share; empty (all zero) when they share none.
DesktopRect Intersection(const DesktopRect& a, const DesktopRect& b);

// One monitor as a back-end finds it.
struct MonitorInfo {
  std::string name;  // the system's own name for it
  // Where it lies, in the pixels of the picture of all monitors, from the
  // system's own origin (which may be left of or above the monitors).
  DesktopRect place;
  // The size of the picture of this monitor alone: its device pixels, which
  // differ from its place's size where the whole desktop is painted at
  // another scale.
  int picture_width = 0;
  int picture_height = 0;
  bool primary = false;
};

// How many pixels the monitors' places cover, each pixel counted once
// however many monitors hold it.
long long CoveredPixels(const std::vector<MonitorInfo>& monitors);

// The smallest rectangle that holds every monitor; empty for none.
DesktopRect DesktopBounds(const std::vector<MonitorInfo>& monitors);

// Which part of the desktop a run captures.
struct MonitorChoice {
  enum class Kind {
    kPrimary,  // no switch: the primary monitor
    kNumber,   // `which` is all digits: the monitor of that number
    kName,     // `which` is the system's name for the monitor
    kAll,      // every monitor in one picture
    kRegion,   // `region` of the picture of every monitor
    kWindow,   // the window `which` names: "active", or its id
  };
  Kind kind = Kind::kPrimary;
  std::string which;
  // In the pixels and from the top-left corner of the picture of every
  // monitor, as the monitor listing gives their places.
  DesktopRect region{};
  friend bool operator==(const MonitorChoice&, const MonitorChoice&) = default;
};

}  // namespace trevask
