#include "cli/arguments.h"

#include <cstddef>
#include <optional>

#include "cli/number.h"

namespace trevask {

void ParseArguments(std::span<const std::string> arguments, RunSettings& settings) {
  if (arguments.empty()) {
    settings.ShowUsage = true;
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
  }
}

}  // namespace trevask
