// What a POSIX process needs of the system around the capture: its
// standard descriptors, the local time, where its code lies.
#pragma once

#include <string>

#include "interfaces/clock.h"
#include "interfaces/code_location.h"

namespace trevask {

// Prepares the process: a closed pipe on standard output must be a failed
// write, not a signal that kills the run, and descriptors 0 to 2 must stay
// taken, so that no file or connection opened later can land on them. A
// missing standard output is held by a read-only /dev/null, so that every
// console write still fails (EBADF) as a closed one would.
void PrepareProcess();

// The local (not universal) time, read once.
LocalTime ReadLocalTime();

// How many processors this process may run on (its affinity), at least 1.
int UsableProcessors() noexcept;

// The path of the running program's own file; empty when it cannot be read.
std::string ExecutablePath();

// Where `address` lies in this program: the executable's file name, and the
// address relative to its load address. `program_name` (argv[0]) names the
// module when the executable's own path cannot be read.
CodeLocation LocateCode(const void* address, const char* program_name);

}  // namespace trevask
