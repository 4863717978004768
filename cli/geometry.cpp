#include "cli/geometry.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace trevask {
namespace {

// Reads a run of digits from the front of `text` into `value`, then the
// `separator` after it (none when it is '\0': the text must end there).
bool ReadPart(std::string_view& text, int& value, char separator) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return false;  // too large for an int
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (separator == '\0') return text.empty();
  if (text.empty() || text.front() != separator) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<DesktopRect> ParseGeometry(std::string_view text) {
  DesktopRect rect;
  if (!ReadPart(text, rect.width, 'x') || !ReadPart(text, rect.height, '+') ||
      !ReadPart(text, rect.x, '+') || !ReadPart(text, rect.y, '\0')) {
    return std::nullopt;
  }
  if (rect.width == 0 || rect.height == 0) return std::nullopt;
  constexpr int kMax = std::numeric_limits<int>::max();
  if (rect.x > kMax - rect.width || rect.y > kMax - rect.height) return std::nullopt;
  return rect;
}

}  // namespace trevask
