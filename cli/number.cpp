/*
 * Reads a whole signed 32-bit number, choosing hexadecimal or decimal by its prefix once leading
 * blanks are gone. Both readers refuse an empty run of digits and any foreign character, so a
 * number with something after it is not accepted in part.
 */
#include "cli/number.h"

#include <limits>

namespace trevask {
namespace {

std::optional<int> HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::optional<std::int32_t> ParseHexDigits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  int significant = 0;
  for (const char c : digits) {
    const std::optional<int> digit = HexDigitValue(c);
    if (!digit) return std::nullopt;
    // Zeros count only after the first nonzero digit, so "0000000012" has two significant digits;
    // all zeros give 0.
    if (value == 0 && *digit == 0) continue;  // leading zero
    // Eight digits fill the 32 bits; a ninth would shift the first one out.
    if (++significant > 8) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(*digit);
  }
  // The 32 bits are a two's-complement value: 80000000 and above are negative.
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude may reach 2^31 for the most negative value; anything beyond
  // it is out of range, so accumulating stops there and cannot overflow.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kLimit) return std::nullopt;
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);
  // 2147483648 fits only with a minus sign, and that case has returned above.
  if (magnitude == kLimit) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

}  // namespace

std::optional<std::int32_t> ParseInteger(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text.remove_prefix(first);
  if (text.front() == '$' || text.front() == 'x' || text.front() == 'X') {
    return ParseHexDigits(text.substr(1));
  }
  // "0x" alone leaves ParseHexDigits nothing and is refused. With a sign in front, "-0x10" goes to
  // ParseDecimal instead, which stops at the "x".
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseHexDigits(text.substr(2));
  }
  return ParseDecimal(text);
}

}  // namespace trevask
