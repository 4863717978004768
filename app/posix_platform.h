// The platform of a POSIX process: descriptors, files and the display.
#pragma once

#include <string>
#include <vector>

#include "app/platform.h"
#include "platform/posix/fd_console.h"
#include "platform/posix/posix_file_system.h"

namespace trevask {

class PosixPlatform final : public SystemPlatform {
 public:
  // Prepares the process (see PrepareProcess) before anything else runs.
  PosixPlatform(int argc, const char* const* argv);

  std::vector<std::string> ReadArguments() override;
  Console& StandardOutput() override { return console_; }
  Console& StandardError() override { return errors_; }
  LocalTime GetLocalTime() override;
  void Wait(std::chrono::milliseconds delay) override;
  PathRules FileNameRules() const override { return kPosixPathRules; }
  std::unique_ptr<ScreenDC> GetScreenDC() override;
  CodeLocation LocateCode(const void* address) override;

 protected:
  int UsableProcessors() const override;

 private:
  int argc_;
  const char* const* argv_;
  FdConsole console_;
  FdConsole errors_{2};
  PosixFileSystem files_;
};

}  // namespace trevask
