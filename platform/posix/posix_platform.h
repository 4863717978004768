// The platform of a POSIX process with an X11 screen.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/fd_console.h"
#include "platform/posix/posix_file_system.h"

namespace trevask {

class PosixPlatform final : public Platform {
 public:
  // Prepares the process: a closed pipe on standard output must be a failed
  // write, not a signal that kills the run, and descriptors 0 to 2 must stay
  // taken so that no file or connection opened later can land on them.
  PosixPlatform(int argc, const char* const* argv);

  std::vector<std::string> ReadArguments() override;
  Console& StandardOutput() override { return console_; }
  LocalTime GetLocalTime() override;
  PathRules FileNameRules() const override { return kPosixPathRules; }
  std::unique_ptr<CaptureBitmap> CreateCaptureBitmap() override;
  std::unique_ptr<JpegImage> CreateJpegImage() override;
  std::unique_ptr<ScreenDC> GetScreenDC() override;
  CodeLocation LocateCode(const void* address) override;

 private:
  int argc_;
  const char* const* argv_;
  FdConsole console_;
  PosixFileSystem files_;
};

}  // namespace trevask
