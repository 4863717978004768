// Reading the arguments into the run's settings.
#pragma once

#include <span>
#include <string>

#include "cli/run_settings.h"

namespace trevask {

constexpr std::int32_t kMinQuality = 1;
constexpr std::int32_t kMaxQuality = 100;

// Scans `arguments` (the items after the program's name) into `settings`,
// which holds its defaults. "-monitors" as the one argument asks for the
// list of monitors, "-windows" for the list of windows. Otherwise argument 1
// is the output path, whatever it looks like ("-" alone: ToStandardOutput).
// From argument 2 on, each argument is compared whole and case-sensitively
// with "-quality", "-adddate", "-pointer", "-monitor", "-all", "-region" and
// "-window"; a value after "-quality" is not skipped but compared like any
// other argument, while the value after "-monitor" is the monitor's,
// whatever it looks like. Each "-quality" sets Quality from the next
// argument, or turns ShowUsage on when that is missing, not a number, or
// outside 1 to 100. "-monitor" chooses the monitor its value names (all
// digits: a number, else a name), or turns ShowUsage on when the value is
// missing; "-all" chooses every monitor; "-region" the rectangle its value
// gives (ParseGeometry), or turns ShowUsage on and says why in UsageCause
// when the value is missing or not a geometry; "-window" the window its
// value names ("active" or an id), or turns ShowUsage on and says why when
// the value is missing; the last of the four counts. "-pointer" turns
// DrawPointer on. "-delay" sets Delay from its value (ParseDelay), or turns
// ShowUsage on and says why when the value is missing or not a delay. The
// value after "-monitor", "-window", or a good "-region" or "-delay", is not
// compared as a switch. ShowUsage also goes on when there are no
// arguments, and once on it stays on. Anything else is ignored. Prints
// nothing; raises only when memory runs out.
void ParseArguments(std::span<const std::string> arguments, RunSettings& settings);

}  // namespace trevask
