// Standard output (or standard error) as a POSIX file descriptor.
#pragma once

#include "interfaces/console.h"

namespace trevask {

class FdConsole final : public Console {
 public:
  explicit FdConsole(int fd) : fd_(fd) {}
  // Unbuffered: every byte is handed to the system before this returns.
  // Raises EInOutError with the system's message when a write fails.
  void Write(std::string_view bytes) override;

 private:
  int fd_;
};

}  // namespace trevask
