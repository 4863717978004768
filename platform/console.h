// The process's standard output, the only place Trevask writes text.
#pragma once

#include <string_view>

namespace trevask {

class Console {
 public:
  virtual ~Console() = default;
  // Writes all of `bytes` to standard output unchanged, so that they are out
  // of the process when the call returns. Raises EInOutError when any byte
  // cannot be written.
  virtual void Write(std::string_view bytes) = 0;
};

}  // namespace trevask
