// The monitors as GDI knows them, for the screen and for the DPI check that
// comes before it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace trevask {

// Every monitor's handle, in EnumDisplayMonitors' order. Raises
// EScreenUnavailable, with the system's reason, when they cannot be listed.
std::vector<HMONITOR> ListMonitorHandles();

// A device name ("\\.\DISPLAY2") in the ANSI code page, the one the command
// line is read in, so that a name given on it compares byte for byte.
std::string ToAnsi(const std::wstring& text);

}  // namespace trevask
