// What a Windows process needs of the system around the capture: its
// command line, the local time, the code page, where its code lies.
#pragma once

#include "interfaces/clock.h"
#include "interfaces/code_location.h"

namespace trevask {

// The raw command line, as GetCommandLineA gives it.
const char* ReadCommandLine();

// The local (not universal) time, read once with GetLocalTime.
LocalTime ReadLocalTime();

// How many processors this process may run on (its affinity), at least 1.
int UsableProcessors() noexcept;

// Whether `byte` begins a double-byte character in the system's ANSI code
// page.
bool IsAnsiLeadByte(unsigned char byte);

// The module that holds `address` (the program when there is none), and
// the address relative to that module.
CodeLocation LocateCode(const void* address);

}  // namespace trevask
