// Stopping a process and knowing it has stopped: SIGSTOP takes effect only
// when the process next runs, and a test that holds a request until the
// server is stopped must not let it go a moment sooner.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace trevask::testing {

// The state letter of /proc/PID/stat ('T' while stopped); '?' when there is
// no such process.
char ProcessState(pid_t pid);

// Sends `pid` SIGSTOP and waits up to `timeout` until the kernel shows it
// stopped. False when it cannot be signalled or does not stop in time.
bool StopAndWait(pid_t pid, std::chrono::milliseconds timeout);

// What a relay does while it holds a request: stops `pid` (ten seconds at
// most) and returns what went wrong, naming the process as `name`, or
// nothing.
std::function<std::string()> StopAction(pid_t pid, const std::string& name);

// Whether a thread of `pid` is asleep in a call that waits for its peers
// (poll, select, a read from a socket): what a client waiting for a server's
// answer does, whichever thread reads the answer. /proc/PID/task/TID/syscall
// names the call each thread is in.
bool WaitsForInput(pid_t pid);

}  // namespace trevask::testing
