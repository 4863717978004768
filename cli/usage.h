// The usage screen.
#pragma once

namespace trevask {

class Console;

// Writes the eight lines of the usage screen, one by one, as console lines.
// Raises EInOutError when a line cannot be written.
void PrintUsage(Console& console);

}  // namespace trevask
