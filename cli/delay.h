// The wait "-delay" asks for before the capture.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace trevask {

// The longest wait a run takes.
constexpr std::chrono::seconds kLongestDelay{3600};

// Reads `text` as seconds: decimal digits, then at most one "." with digits
// after it ("0.5", "2", "1.25"), nothing before or after, up to
// kLongestDelay. Fractions finer than a millisecond are dropped. Anything
// else (a sign, an exponent, a blank, more than an hour) is not a delay.
std::optional<std::chrono::milliseconds> ParseDelay(std::string_view text);

}  // namespace trevask
