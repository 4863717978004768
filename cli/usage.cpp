/*
 * Writes the usage screen from a constant table, one console line per entry; an exception from a
 * write ends the loop, leaving the later lines out.
 */
#include "cli/usage.h"

#include <string_view>

#include "interfaces/console.h"

namespace trevask {

void PrintUsage(Console& console) {
  static constexpr std::string_view kLines[] = {
      "",
      "Olbern Trevask 1.00",
      "",
      "Usage: Trevask <FileName> -quality <JPEG quality (1-100)> -adddate",
      "(All arguments except FileName are optional)",
      "",
      R"(Example: Trevask "D:\Captures\Desktop capture.jpg" -quality 95)",
      "",
  };
  for (const std::string_view line : kLines) WriteConsoleLine(console, line);
}

}  // namespace trevask
