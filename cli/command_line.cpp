/*
 * Turns a raw command line or an argv array into arguments without the program's name. The raw
 * line is split in one pass, byte by byte, with a flag for being inside quotes.
 */
#include "cli/command_line.h"

#include <utility>

namespace trevask {

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  for (const char c : command_line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) break;
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && byte <= 32) {
      // The exchange leaves `item` empty for the next one; the check makes a run of separators
      // count once.
      if (!item.empty()) items.push_back(std::exchange(item, {}));
    } else {
      item.push_back(c);
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

std::vector<std::string> ArgumentsFromCommandLine(std::string_view command_line) {
  std::vector<std::string> items = SplitCommandLine(command_line);
  if (!items.empty()) items.erase(items.begin());
  return items;
}

std::vector<std::string> ArgumentsFromArgv(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i][0] != '\0') arguments.emplace_back(argv[i]);
  }
  return arguments;
}

}  // namespace trevask
