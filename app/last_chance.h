// The last-chance handler: what ends a run whose error nothing else caught.
#pragma once

#include <string>
#include <string_view>

#include "app/platform.h"

namespace trevask {

// The report's text, without the line end: "Exception <kind> in module
// <module> at <offset>." with the offset in at least eight upper-case hex
// digits, a bare line feed, the message, and a full stop unless the message
// is empty or already ends with one.
std::string FormatLastChanceReport(std::string_view kind, const CodeLocation& where,
                                   std::string_view message);

// Runs RunTrevask under the last-chance handler and returns the exit status.
// An error that escapes the run is reported as one console line and gives
// status 1; when even that line cannot be written, the status is 1 all the
// same.
int RunWithLastChanceHandler(Platform& platform) noexcept;

}  // namespace trevask
