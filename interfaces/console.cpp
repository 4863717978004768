#include "interfaces/console.h"

#include <string>

namespace trevask {

void WriteConsoleLine(Console& console, std::string_view text) {
  // One write per line, so that a line never reaches the console in pieces.
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  console.Write(line);
}

}  // namespace trevask
