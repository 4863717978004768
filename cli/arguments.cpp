#include "cli/arguments.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "cli/delay.h"
#include "cli/geometry.h"
#include "cli/number.h"

namespace trevask {
namespace {

MonitorChoice ChoiceOf(const std::string& which) {
  const bool digits = std::ranges::all_of(which, [](char c) { return c >= '0' && c <= '9'; });
  return {digits ? MonitorChoice::Kind::kNumber : MonitorChoice::Kind::kName, which};
}

// Turns ShowUsage on for a value that `rule` does not allow (none: the
// switch came last) and keeps why, unless an earlier value gave a cause
// already; `what` names what the value should have been.
void RefuseValue(const std::string* value, const char* what, const char* rule,
                 RunSettings& settings) {
  settings.ShowUsage = true;
  if (settings.UsageCause.empty()) {
    settings.UsageCause =
        (value ? "\"" + *value + "\" is not a " + what + ": " : std::string()) + rule;
  }
}

// Chooses the region `value` gives and returns true; else refuses it and
// returns false.
bool TakeRegion(const std::string* value, RunSettings& settings) {
  const std::optional<DesktopRect> region = value ? ParseGeometry(*value) : std::nullopt;
  if (!region) {
    RefuseValue(value, "region", "-region takes WIDTHxHEIGHT+X+Y, such as 640x480+0+0", settings);
    return false;
  }
  settings.Monitor = {MonitorChoice::Kind::kRegion, {}, *region};
  return true;
}

// Sets Delay from `value` and returns true; else refuses it and returns
// false.
bool TakeDelay(const std::string* value, RunSettings& settings) {
  const std::optional<std::chrono::milliseconds> delay = value ? ParseDelay(*value) : std::nullopt;
  if (!delay) {
    RefuseValue(value, "delay", "-delay takes seconds, up to 3600, such as 0.5", settings);
    return false;
  }
  settings.Delay = *delay;
  return true;
}

// Sets Quality from `value` (none: the switch came last), or turns ShowUsage
// on when it is missing, not a number or out of range. The value is then
// compared like any other argument.
void TakeQuality(const std::string* value, RunSettings& settings) {
  const std::optional<std::int32_t> quality = value ? ParseInteger(*value) : std::nullopt;
  if (quality && *quality >= kMinQuality && *quality <= kMaxQuality) {
    settings.Quality = *quality;
  } else {
    settings.ShowUsage = true;
  }
}

// Chooses the monitor or the window (`which_switch`) that `value` names,
// even a value that looks like a switch, and returns true; else (no value,
// or an empty one) turns ShowUsage on and returns false.
bool TakeChoice(const std::string& which_switch, const std::string* value, RunSettings& settings) {
  const bool window = which_switch == "-window";
  if (value == nullptr || value->empty()) {
    settings.ShowUsage = true;
    // Any value is a window's id: only a missing one has a cause to give.
    if (window) {
      RefuseValue(nullptr, "window",
                  "-window takes active or a window id, as trevask -windows lists them", settings);
    }
    return false;
  }
  settings.Monitor =
      window ? MonitorChoice{MonitorChoice::Kind::kWindow, *value} : ChoiceOf(*value);
  return true;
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
  if (arguments.size() == 1 && arguments[0] == "-windows") {
    settings.ListWindows = true;
    return;
  }
  settings.OutputPath = arguments[0];
  settings.ToStandardOutput = arguments[0] == "-";
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string* next = i + 1 < arguments.size() ? &arguments[i + 1] : nullptr;
    if (arguments[i] == "-quality") TakeQuality(next, settings);
    if (arguments[i] == "-adddate") settings.AddDate = true;
    if (arguments[i] == "-pointer") settings.DrawPointer = true;
    if (arguments[i] == "-all") settings.Monitor = {MonitorChoice::Kind::kAll, {}};
    if ((arguments[i] == "-region" && TakeRegion(next, settings)) ||
        (arguments[i] == "-delay" && TakeDelay(next, settings)) ||
        ((arguments[i] == "-monitor" || arguments[i] == "-window") &&
         TakeChoice(arguments[i], next, settings))) {
      ++i;  // the value is not compared as a switch
    }
  }
}

}  // namespace trevask
