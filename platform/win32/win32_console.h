// Standard output on Windows.
#pragma once

#include "interfaces/console.h"

namespace trevask {

class Win32Console final : public Console {
 public:
  // Writes through WriteFile to the standard output handle, unbuffered, so
  // every line is on the console when the call returns. Raises EInOutError
  // when there is no standard output or a write fails.
  void Write(std::string_view bytes) override;
};

}  // namespace trevask
