// The number rule for the value after "-quality".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace trevask {

// Reads `text` as one whole signed 32-bit number, or nothing when it is not
// one. Accepted forms, after any leading blanks (byte 32 only):
// - decimal: an optional "+" or "-", then digits; the value must lie in the
//   signed 32-bit range, and one beyond it is not a number (never wraps);
// - hexadecimal: "$", "x", "X", "0x" or "0X" with no sign before it, then
//   hex digits, at most eight after leading zeros, read as a signed 32-bit
//   two's-complement value (so FFFFFFFF is -1).
// Leading zeros are allowed in both forms and never mean octal. Anything
// after the digits, including a blank, makes it not a number.
std::optional<std::int32_t> ParseInteger(std::string_view text);

}  // namespace trevask
