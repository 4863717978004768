// Splitting a raw command line: any bytes at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_line.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

bool IsSeparator(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 1 && byte <= 32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> items = trevask::SplitCommandLine(line);

  // Up to the first NUL (where the line ends), every non-quote byte lands in
  // exactly one item, in order; quotes never do, and no item is empty.
  const std::string_view used = line.substr(0, line.find('\0'));
  std::string kept_bytes;
  bool quoted = false;
  for (const char c : used) {
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted || !IsSeparator(c)) {
      kept_bytes.push_back(c);
    }
  }
  std::string joined;
  for (const std::string& item : items) {
    Check(!item.empty());
    Check(item.find('"') == std::string::npos);
    Check(item.find('\0') == std::string::npos);
    joined += item;
  }
  Check(joined == kept_bytes);

  // Without quotes, splitting is plain splitting at separators.
  if (used.find('"') == std::string_view::npos) {
    std::vector<std::string> plain;
    std::string current;
    for (const char c : used) {
      if (IsSeparator(c)) {
        if (!current.empty()) plain.push_back(std::exchange(current, {}));
      } else {
        current.push_back(c);
      }
    }
    if (!current.empty()) plain.push_back(current);
    Check(plain == items);
  }

  // The arguments are the items after the program's name.
  const std::vector<std::string> arguments = trevask::ArgumentsFromCommandLine(line);
  Check(arguments.size() == (items.empty() ? 0 : items.size() - 1));
  return 0;
}
