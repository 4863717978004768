#include "app/posix_platform.h"

#include <unistd.h>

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

std::unique_ptr<ScreenDC> PosixPlatform::GetScreenDC() { return std::make_unique<LinuxScreen>(); }

int PosixPlatform::UsableProcessors() const { return trevask::UsableProcessors(); }

CodeLocation PosixPlatform::LocateCode(const void* address) {
  return trevask::LocateCode(address, argc_ > 0 ? argv_[0] : nullptr);
}

}  // namespace trevask
