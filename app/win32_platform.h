// The platform of a Windows console program.
#pragma once

#include "app/platform.h"
#include "platform/win32/win32_console.h"
#include "platform/win32/win32_file_system.h"

namespace trevask {

class Win32Platform final : public SystemPlatform {
 public:
  Win32Platform() : SystemPlatform(files_) {}
  std::vector<std::string> ReadArguments() override;
  Console& StandardOutput() override { return console_; }
  Console& StandardError() override { return errors_; }
  LocalTime GetLocalTime() override;
  void Wait(std::chrono::milliseconds delay) override;
  // Backslash and colon end the walk, "/" does not; double-byte characters
  // follow the system's ANSI code page.
  PathRules FileNameRules() const override;
  std::unique_ptr<ScreenDC> GetScreenDC() override;
  CodeLocation LocateCode(const void* address) override;

 protected:
  int UsableProcessors() const override;

 private:
  Win32Console console_{STD_OUTPUT_HANDLE};
  Win32Console errors_{STD_ERROR_HANDLE};
  Win32FileSystem files_;
};

}  // namespace trevask
