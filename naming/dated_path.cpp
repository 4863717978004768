#include "naming/dated_path.h"

#include <array>
#include <charconv>
#include <cstddef>

namespace trevask {
namespace {

// Where the extension begins, or the path's size when it has none. The walk
// is made forwards, since only a forward pass can tell which bytes are the
// second byte of a double-byte character; the last stop found is the first
// one a backward walk would meet.
std::size_t FindExtension(std::string_view path, const PathRules& rules) {
  std::size_t extension = path.size();
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (rules.is_lead_byte != nullptr && rules.is_lead_byte(byte) && i + 1 < path.size()) {
      ++i;
      continue;
    }
    if (byte == '.') {
      extension = i;
    } else if (byte == '\\' || byte == ':' || (byte == '/' && rules.slash_ends_walk)) {
      extension = path.size();
    }
  }
  return extension;
}

// Appends `value` in decimal with at least `width` digits, zero-filled, and
// never cut: as "%.4d" and "%.2d" write it.
void AppendNumber(std::string& out, unsigned value, std::size_t width) {
  std::array<char, 16> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  const auto length = static_cast<std::size_t>(result.ptr - digits.data());
  if (length < width) out.append(width - length, '0');
  out.append(digits.data(), length);
}

}  // namespace

std::string MakeDatedPath(std::string_view path, const LocalTime& time, const PathRules& rules) {
  const std::size_t extension = FindExtension(path, rules);
  std::string dated;
  dated.reserve(path.size() + 24);
  dated.append(path.substr(0, extension));
  dated.append(" - ");
  AppendNumber(dated, time.year, 4);
  dated.push_back('-');
  AppendNumber(dated, time.month, 2);
  dated.push_back('-');
  AppendNumber(dated, time.day, 2);
  dated.append(", ");
  AppendNumber(dated, time.hour, 2);
  dated.push_back('.');
  AppendNumber(dated, time.minute, 2);
  dated.append(path.substr(extension));
  return dated;
}

}  // namespace trevask
