// The run: from the command line to the written picture.
#pragma once

#include <string>

#include "app/platform.h"

namespace trevask {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// Runs Trevask once on `platform` and returns the exit status:
// - no arguments: the usage screen, status 0;
// - a bad "-quality" value: the usage screen, status 1;
// - otherwise the screen is captured and saved to the output path, status 0;
//   any failure of the capture or the save is caught here, and after every
//   resource has been given back the error lines name the path, status 1.
// Errors outside the capture and save (a failed console write, memory running
// out while the run's objects are made) are raised to the last-chance handler.
// A failed run also writes what failed and why, in one line on standard
// error, after the lines on standard output.
int RunTrevask(Platform& platform);

// Writes "trevask: `why`" as one line on `errors`. Standard error is only
// for people: a write that fails changes nothing else about the run.
void SayWhy(Console& errors, const std::string& why) noexcept;

}  // namespace trevask
