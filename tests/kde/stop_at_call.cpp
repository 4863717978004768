// Freezes a process of a KDE test session the moment a method call passes
// on the session bus: KWin stopped in the middle of a call, before it can
// answer. It runs as the session's user, because only that user (the bus's
// own, and KWin's) may monitor the session's bus and signal KWin.
//
//   kde_stop_at_call PID INTERFACE MEMBER TIMEOUT_MS
//
// The bus is the one DBUS_SESSION_BUS_ADDRESS names. Prints "watching" once
// no such call can pass unseen, and "stopped" once PID has been sent SIGSTOP.
// Exit status: 0 stopped; 1 bad use or no watch; 3 no call within the time.

#include <signal.h>
#include <sys/types.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "dbus/call_watch.h"

namespace {

template <typename Number>
bool ReadNumber(std::string_view text, Number& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  pid_t pid = 0;
  long long timeout_ms = 0;
  if (argc != 5 || !ReadNumber(argv[1], pid) || pid <= 0 || !ReadNumber(argv[4], timeout_ms) ||
      timeout_ms <= 0) {
    std::fprintf(stderr, "usage: kde_stop_at_call PID INTERFACE MEMBER TIMEOUT_MS\n");
    return 1;
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || address[0] == '\0') {
    std::fprintf(stderr, "no DBUS_SESSION_BUS_ADDRESS\n");
    return 1;
  }
  try {
    trevask::testing::CallWatch watch(address, argv[2], argv[3]);
    std::printf("watching\n");
    std::fflush(stdout);
    switch (watch.Wait(std::chrono::milliseconds(timeout_ms))) {
      case trevask::testing::CallWatch::Seen::kCall:
        // At once: every moment before the signal is one in which the
        // callee may answer.
        if (::kill(pid, SIGSTOP) != 0) {
          std::perror("cannot stop the process");
          return 1;
        }
        std::printf("stopped\n");
        std::fflush(stdout);
        return 0;
      case trevask::testing::CallWatch::Seen::kNothing:
        std::fprintf(stderr, "no call to %s.%s within %lld ms\n", argv[2], argv[3], timeout_ms);
        return 3;
      case trevask::testing::CallWatch::Seen::kLost:
        std::fprintf(stderr, "the bus closed the connection\n");
        return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  }
  return 1;
}
