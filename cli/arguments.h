// Reading the arguments into the run's settings.
#pragma once

#include <span>
#include <string>

#include "cli/run_settings.h"

namespace trevask {

constexpr std::int32_t kMinQuality = 1;
constexpr std::int32_t kMaxQuality = 100;

// Scans `arguments` (the items after the program's name) into `settings`,
// which holds its defaults. Argument 1 is the output path, whatever it looks
// like. From argument 2 on, each argument is compared whole and
// case-sensitively with "-quality" and "-adddate"; a value after "-quality"
// is not skipped but compared like any other argument. Each "-quality" sets
// Quality from the next argument, or turns ShowUsage on when that is missing,
// not a number, or outside 1 to 100. ShowUsage also goes on when there are no
// arguments, and once on it stays on. Anything else is ignored. Prints
// nothing; raises only when memory runs out.
void ParseArguments(std::span<const std::string> arguments, RunSettings& settings);

}  // namespace trevask
