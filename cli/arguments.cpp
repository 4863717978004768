#include "cli/arguments.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "cli/number.h"

namespace trevask {
namespace {

MonitorChoice ChoiceOf(const std::string& which) {
  const bool digits = std::ranges::all_of(which, [](char c) { return c >= '0' && c <= '9'; });
  return {digits ? MonitorChoice::Kind::kNumber : MonitorChoice::Kind::kName, which};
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
