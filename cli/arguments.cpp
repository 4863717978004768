#include "cli/arguments.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "cli/geometry.h"
#include "cli/number.h"

namespace trevask {
namespace {

MonitorChoice ChoiceOf(const std::string& which) {
  const bool digits = std::ranges::all_of(which, [](char c) { return c >= '0' && c <= '9'; });
  return {digits ? MonitorChoice::Kind::kNumber : MonitorChoice::Kind::kName, which};
}

// Chooses the region `value` gives (none: the switch came last) and returns
// true; else turns ShowUsage on, keeps why unless an earlier value gave a
// cause already, and returns false.
bool TakeRegion(const std::string* value, RunSettings& settings) {
  const std::optional<DesktopRect> region = value ? ParseGeometry(*value) : std::nullopt;
  if (region) {
    settings.Monitor = {MonitorChoice::Kind::kRegion, {}, *region};
    return true;
  }
  settings.ShowUsage = true;
  if (settings.UsageCause.empty()) {
    settings.UsageCause = (value ? "\"" + *value + "\" is not a region: " : std::string()) +
                          "-region takes WIDTHxHEIGHT+X+Y, such as 640x480+0+0";
  }
  return false;
}

}  // namespace

void ParseArguments(std::span<const std::string> arguments, RunSettings& settings) {
  if (arguments.empty()) {
    settings.ShowUsage = true;
    return;
  }
  if (arguments.size() == 1 && arguments[0] == "-monitors") {
    settings.ListMonitors = true;
    return;
  }
  settings.OutputPath = arguments[0];
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "-quality") {
      const std::optional<std::int32_t> value =
          i + 1 < arguments.size() ? ParseInteger(arguments[i + 1]) : std::nullopt;
      if (value && *value >= kMinQuality && *value <= kMaxQuality) {
        settings.Quality = *value;
      } else {
        settings.ShowUsage = true;
      }
    }
    if (arguments[i] == "-adddate") settings.AddDate = true;
    if (arguments[i] == "-all") settings.Monitor = {MonitorChoice::Kind::kAll, {}};
    if (arguments[i] == "-region" &&
        TakeRegion(i + 1 < arguments.size() ? &arguments[i + 1] : nullptr, settings)) {
      ++i;
    }
    if (arguments[i] == "-monitor") {
      // The value is the monitor's, even one that looks like a switch.
      if (i + 1 < arguments.size() && !arguments[i + 1].empty()) {
        settings.Monitor = ChoiceOf(arguments[++i]);
      } else {
        settings.ShowUsage = true;
      }
    }
  }
}

}  // namespace trevask
