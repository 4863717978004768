#include "platform/win32/dpi_rule.h"

#include <string>

namespace trevask {
namespace {

std::string SizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

std::string MakeThreadPerMonitorAware(ThreadDpi& thread) {
  const DpiAwareness given = thread.Awareness();
  if (given == DpiAwareness::kPerMonitorV2 || thread.SetAwareness(DpiAwareness::kPerMonitorV2)) {
    return {};
  }
  if (given == DpiAwareness::kPerMonitor || thread.SetAwareness(DpiAwareness::kPerMonitor)) {
    return {};
  }
  // The sizes a thread that is not aware is told are scaled, GetDpiForMonitor
  // included (it says 96 to such a thread); the display mode is not.
  for (const MonitorScale& monitor : thread.ReadMonitorScales()) {
    if (monitor.seen_width != monitor.mode_width || monitor.seen_height != monitor.mode_height) {
      return "The display is scaled (the monitor " + monitor.name + " of " +
             SizeText(monitor.mode_width, monitor.mode_height) + " pixels is told as " +
             SizeText(monitor.seen_width, monitor.seen_height) +
             ") and this program runs without its DPI awareness, so a copy would be a part of "
             "the screen: remove the override in the program's Properties, Compatibility, "
             "\"Change high DPI settings\" (\"Override high DPI scaling behaviour\"), or start it "
             "without the DPI setting its launcher gives";
    }
  }
  return {};
}

}  // namespace trevask
