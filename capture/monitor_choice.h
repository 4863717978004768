// Which monitor a choice means: numbering by position and matching names,
// the same on every platform and desktop.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "interfaces/monitors.h"

namespace trevask {

// The monitors' indices in number order: by left edge, left to right, then
// by top edge, top to bottom; monitors at the very same corner keep the
// system's order. Monitor 1 is the first.
std::vector<std::size_t> NumberMonitors(const std::vector<MonitorInfo>& monitors);

// The index of the monitor `choice` (a number or a name) means. A name is
// the system's, matched whole and case-sensitively; a Windows device name
// may be given without its "\\.\" prefix. Raises EScreenUnavailable, naming
// the monitors there are, when there is no such monitor.
std::size_t FindMonitor(const std::vector<MonitorInfo>& monitors, const MonitorChoice& choice);

// The lines that list the monitors, in number order: number, name, place in
// the picture of all monitors (WIDTHxHEIGHT+X+Y), the size of its own
// picture, and "primary" on the primary's line.
std::vector<std::string> MonitorListLines(const std::vector<MonitorInfo>& monitors);

}  // namespace trevask
