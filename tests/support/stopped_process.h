// Stopping a process and knowing it has stopped: SIGSTOP takes effect only
// when the process next runs, and a test that holds a request until the
// server is stopped must not let it go a moment sooner.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace trevask::testing {

// The state letter of /proc/PID/stat ('T' while stopped); '?' when there is
// no such process.
char ProcessState(pid_t pid);

// Sends `pid` SIGSTOP and waits up to `timeout` until the kernel shows it
// stopped. False when it cannot be signalled or does not stop in time.
bool StopAndWait(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace trevask::testing
