// The process's standard output, the only place Trevask writes text, and
// the console lines written to it.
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

// Writes `text` unchanged (no code-page conversion), then a carriage return
// and a line feed, as one console line. Raises EInOutError when the line
// cannot be written whole.
void WriteConsoleLine(Console& console, std::string_view text);

}  // namespace trevask
