/*
 * Reads a delay in seconds by integer arithmetic alone, splitting the text at its first point and
 * adding the fraction digit by digit.
 */
#include "cli/delay.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace trevask {
namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseDelay(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // A second point falls into the fraction and fails the digit test there; "5." fails because its
  // fraction is empty.
  if (!AllDigits(whole) || (point != std::string_view::npos && !AllDigits(fraction))) {
    return std::nullopt;
  }
  // Leading zeros say nothing; more digits than that are more than an hour.
  const std::string_view significant =
      whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
  if (significant.size() > 4) return std::nullopt;
  std::int64_t seconds = 0;
  std::from_chars(significant.data(), significant.data() + significant.size(), seconds);
  std::int64_t milliseconds = seconds * 1000;
  std::int64_t place = 100;
  bool finer = false;  // digits past the millisecond that are not zero
  for (const char digit : fraction) {
    // For "1.25", 1000 grows by 100 * 2 and 10 * 5 to 1250; from the fourth digit on, `place` is
    // 0.
    milliseconds += place * (digit - '0');
    finer = finer || (place == 0 && digit != '0');
    place /= 10;
  }
  const std::int64_t longest = std::chrono::milliseconds(kLongestDelay).count();
  // "3600.0001" comes to 3600000 just as "3600" does, so only `finer` tells that it is too long.
  if (milliseconds > longest || (milliseconds == longest && finer)) return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace trevask
