// The settings of one run, as the command line gives them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "interfaces/monitors.h"

namespace trevask {

constexpr std::int32_t kDefaultQuality = 75;

struct RunSettings {
  bool ShowUsage = false;                  // print the usage screen instead of capturing
  bool AddDate = false;                    // put the local date and time into the file name
  std::int32_t Quality = kDefaultQuality;  // 1 to 100 once the scan accepted it
  // The file to write, in the system's 8-bit code page; final once the dated
  // name has been formed.
  std::string OutputPath;
  // The file name "-": the picture goes to standard output (a file named so
  // is "./-").
  bool ToStandardOutput = false;
  // The primary unless "-monitor", "-all", "-region" or "-window" says
  // otherwise.
  MonitorChoice Monitor;
  bool DrawPointer = false;  // "-pointer": the pointer drawn in where it is
  // "-delay": how long to wait, once the output file is known to be
  // writable, before the capture.
  std::chrono::milliseconds Delay{0};
  bool ListMonitors = false;  // "-monitors" alone: list the monitors, capture nothing
  bool ListWindows = false;   // "-windows" alone: list the windows, capture nothing
  // Why the usage screen is shown, for standard error, where a value a
  // switch takes is wrong in a way its own rule explains; empty otherwise.
  std::string UsageCause;
};

}  // namespace trevask
