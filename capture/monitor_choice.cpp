/*
 * Turns a monitor's number or name into its index, and writes the list of monitors. Both the list
 * and the error messages take their numbers from NumberMonitors, so a number read there is the one
 * FindMonitor accepts for the same monitors. Indices refer to the caller's vector in its own
 * order, not to the numbering.
 */
#include "capture/monitor_choice.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <string_view>

#include "interfaces/errors.h"

namespace trevask {
namespace {

std::string Size(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// "1 DP-1, 2 HDMI-1", or what says there are none.
std::string MonitorsThereAre(const std::vector<MonitorInfo>& monitors) {
  if (monitors.empty()) return "the display shows no monitor";
  std::string list = "the monitors are ";
  int number = 0;
  for (const std::size_t index : NumberMonitors(monitors)) {
    if (number > 0) list += ", ";
    list += std::to_string(++number) + " " + monitors[index].name;
  }
  return list;
}

// The number `digits` names, or 0 for none (a number too big for any
// desktop is no monitor either).
std::size_t NumberOf(std::string_view digits) {
  // Leading zeros do not count against the length limit below: "007" becomes "7". For "000" the
  // search finds nothing and returns npos, which std::min cuts to the size, leaving an empty text
  // and so 0.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty() || digits.size() > 6) return 0;
  std::size_t number = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return number;
}

// With the prefix, a monitor called "\\.\DISPLAY1" answers to its full name and to "DISPLAY1", but
// not to "DISPLAY".
bool Names(const MonitorInfo& monitor, std::string_view name) {
  static constexpr std::string_view kDevicePrefix = R"(\\.\)";
  std::string_view own = monitor.name;
  if (own == name) return true;
  return own.starts_with(kDevicePrefix) && own.substr(kDevicePrefix.size()) == name;
}

}  // namespace

std::vector<std::size_t> NumberMonitors(const std::vector<MonitorInfo>& monitors) {
  std::vector<std::size_t> order(monitors.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The indices are sorted, not the monitors: corners (0,1080), (-1920,0) and (0,0) give the order
  // 1, 2, 0.
  std::ranges::stable_sort(order, [&monitors](std::size_t a, std::size_t b) {
    const DesktopRect& left = monitors[a].place;
    const DesktopRect& right = monitors[b].place;
    return std::pair(left.x, left.y) < std::pair(right.x, right.y);
  });
  return order;
}

std::size_t FindMonitor(const std::vector<MonitorInfo>& monitors, const MonitorChoice& choice) {
  if (choice.kind == MonitorChoice::Kind::kNumber) {
    const std::size_t number = NumberOf(choice.which);
    // Numbers count from 1 and the order from 0. NumberOf's 0 for no number fails the first test
    // and ends in the error.
    if (number >= 1 && number <= monitors.size()) return NumberMonitors(monitors)[number - 1];
    throw EScreenUnavailable("There is no monitor " + choice.which + ": " +
                             MonitorsThereAre(monitors));
  }
  // If two monitors share a name, the first in the list's own order is taken.
  const auto found = std::ranges::find_if(
      monitors, [&choice](const MonitorInfo& monitor) { return Names(monitor, choice.which); });
  if (found != monitors.end()) return static_cast<std::size_t>(found - monitors.begin());
  throw EScreenUnavailable("There is no monitor named \"" + choice.which +
                           "\": " + MonitorsThereAre(monitors));
}

std::vector<std::string> MonitorListLines(const std::vector<MonitorInfo>& monitors) {
  const DesktopRect desktop = DesktopBounds(monitors);
  std::vector<std::string> lines;
  int number = 0;
  for (const std::size_t index : NumberMonitors(monitors)) {
    const MonitorInfo& monitor = monitors[index];
    const DesktopRect& place = monitor.place;
    // Counted from the picture's corner, as a region is: monitors at x -1920 and 0 are listed at
    // +0 and +1920.
    const DesktopRect in_picture{place.x - desktop.x, place.y - desktop.y, place.width,
                                 place.height};
    lines.push_back(std::to_string(++number) + " " + monitor.name + " " + GeometryText(in_picture) +
                    " " + Size(monitor.picture_width, monitor.picture_height) +
                    (monitor.primary ? " primary" : ""));
  }
  return lines;
}

}  // namespace trevask
