// Console lines: the one way Trevask writes text.
#pragma once

#include <string_view>

#include "platform/console.h"

namespace trevask {

// Writes `text` unchanged (no code-page conversion), then a carriage return
// and a line feed, as one console line. Raises EInOutError when the line
// cannot be written whole.
void WriteConsoleLine(Console& console, std::string_view text);

}  // namespace trevask
