// The system's own words for a Windows error code.
#pragma once

#include <windows.h>

#include <string>

namespace trevask {

// FormatMessageA's text without its line end, or "" when the system has none.
std::string WindowsErrorMessage(DWORD error);

}  // namespace trevask
