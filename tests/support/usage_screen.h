// The usage screen as the bytes standard output receives.
#pragma once

namespace trevask::testing {

inline constexpr char kUsageScreen[] =
    "\r\n"
    "Olbern Trevask 1.00\r\n"
    "\r\n"
    "Usage: Trevask <FileName> -quality <JPEG quality (1-100)> -adddate\r\n"
    "(All arguments except FileName are optional)\r\n"
    "\r\n"
    "Example: Trevask \"D:\\Captures\\Desktop capture.jpg\" -quality 95\r\n"
    "\r\n";

}  // namespace trevask::testing
