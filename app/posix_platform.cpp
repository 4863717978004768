#include "app/posix_platform.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "app/linux_screen.h"
#include "cli/command_line.h"
#include "platform/posix/posix_process.h"

namespace trevask {

PosixPlatform::PosixPlatform(int argc, const char* const* argv)
    : SystemPlatform(files_), argc_(argc), argv_(argv), console_(STDOUT_FILENO) {
  PrepareProcess();
}

std::vector<std::string> PosixPlatform::ReadArguments() { return ArgumentsFromArgv(argc_, argv_); }

LocalTime PosixPlatform::GetLocalTime() { return ReadLocalTime(); }

void PosixPlatform::Wait(std::chrono::milliseconds delay) {
  // On the monotonic clock, to an absolute end: a signal that interrupts
  // the wait, or a change of the wall clock, neither shortens nor lengthens it.
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
  end.tv_sec += static_cast<time_t>(seconds.count());
  end.tv_nsec += static_cast<long>((delay - seconds).count()) * 1000000L;
  if (end.tv_nsec >= 1000000000L) {
    end.tv_sec += 1;
    end.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
  }
}

std::unique_ptr<ScreenDC> PosixPlatform::GetScreenDC() { return std::make_unique<LinuxScreen>(); }

int PosixPlatform::UsableProcessors() const { return trevask::UsableProcessors(); }

CodeLocation PosixPlatform::LocateCode(const void* address) {
  return trevask::LocateCode(address, argc_ > 0 ? argv_[0] : nullptr);
}

}  // namespace trevask
