// Where GNOME's monitors lie in the desktop portal's picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/monitors.h"

namespace trevask {

// A logical monitor as org.gnome.Mutter.DisplayConfig.GetCurrentState
// describes it: its place in the layout, its scale, whether it is primary,
// and the current mode and transform of its (first) monitor.
struct LogicalMonitor {
  int x = 0;
  int y = 0;
  double scale = 1;
  bool primary = false;
  int mode_width = 0;
  int mode_height = 0;
  std::uint32_t transform = 0;  // Mutter's: 0 normal, 1-3 turned, 4-7 flipped and turned
  std::string connector{};      // its (first) monitor's, as "DP-1"
};

struct DisplayLayout {
  std::vector<LogicalMonitor> monitors;
  // Mutter's layout mode: logical (1) places monitors in logical pixels, a
  // mode's size divided by the scale; physical (2) in the modes' own pixels.
  // DisplayConfig says a layout without the property is logical.
  bool logical = true;
};

// A rectangle of the shell's picture of the whole desktop, and that
// picture's size.
struct PartOfPicture {
  int picture_width = 0;
  int picture_height = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The shell's picture of the whole desktop and every monitor in it.
struct MonitorsInPicture {
  int picture_width = 0;
  int picture_height = 0;
  // In the layout's order, each named by its connector, placed in the
  // picture's pixels, with its place's size as its picture's.
  std::vector<MonitorInfo> monitors;

  // The monitor at `index`'s part of the picture (the whole picture for
  // none); raises EScreenUnavailable for an index past the monitors.
  PartOfPicture Part(std::size_t index) const;
  PartOfPicture Whole() const {
    return {picture_width, picture_height, 0, 0, picture_width, picture_height};
  }
};

// The shell paints the whole stage (every monitor's rectangle, from the
// layout's top-left corner) at the largest scale among its views: 1 in the
// physical layout, where the stage is in device pixels already, and the
// largest monitor scale in the logical one. So a layout rectangle maps to
// the picture by that one factor: at scale 2 in a logical layout a 1280x720
// monitor is 2560x1440 in the picture, its device pixels; in a physical
// layout it is 2560x1440 in the layout already. A monitor of a smaller scale
// beside a larger one (logical layout) comes at the larger scale, as the
// shell painted it. The picture is the monitors' bounding box. Raises
// EScreenUnavailable when there is no monitor or a monitor has no size.
MonitorsInPicture LocateMonitors(const DisplayLayout& layout);

// The primary monitor's part of that picture (the first marked primary).
// Raises as LocateMonitors does, and when no monitor is primary.
PartOfPicture LocatePrimary(const DisplayLayout& layout);

}  // namespace trevask
