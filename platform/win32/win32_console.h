// Standard output, or standard error, on Windows.
#pragma once

#include <windows.h>

#include "interfaces/console.h"

namespace trevask {

class Win32Console final : public Console {
 public:
  // `which`: STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
  explicit Win32Console(DWORD which) : which_(which) {}
  // Writes through WriteFile to the standard handle, unbuffered, so every
  // line is on the console when the call returns. Raises EInOutError when
  // there is no such handle or a write fails.
  void Write(std::string_view bytes) override;

 private:
  DWORD which_;
};

// For a program of the Windows subsystem, which is given no console: where
// standard output or standard error has no handle and the program was
// started from a console, that one goes to the parent's console. A handle
// that was given (a file, a pipe) is never replaced; where there is no
// parent console, nothing changes and the lines have nowhere to go.
void UseParentConsoleWhereNoHandle();

}  // namespace trevask
