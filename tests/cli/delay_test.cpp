/*
 * Runs ParseDelay over a table of texts, each with the milliseconds it must give, or nullopt where
 * it must be refused.
 */
#include "cli/delay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace trevask {
namespace {

using std::chrono::milliseconds;

TEST(ParseDelayTest, SecondsUpToAnHour) {
  struct Case {
    const char* text;
    std::optional<milliseconds> delay;
  };
  // The limit applies to the text before the digits past milliseconds are dropped: "3600.0001"
  // would cut down to an allowed 3600000, yet it is refused.
  const Case cases[] = {
      {"0", milliseconds(0)},
      {"2", milliseconds(2000)},
      {"0.5", milliseconds(500)},
      {"1.25", milliseconds(1250)},
      {"007.0", milliseconds(7000)},
      {"0.0009", milliseconds(0)},  // finer than a millisecond: dropped
      {"3600", milliseconds(3600000)},
      {"3600.000", milliseconds(3600000)},
      {"3600.0001", std::nullopt},  // past the hour, if only just
      {"3600.5", std::nullopt},
      {"99999", std::nullopt},
      {"00000000000000000001", milliseconds(1000)},
      {"", std::nullopt},
      {".5", std::nullopt},
      {"5.", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e3", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    // The rows share this line, so the text tells which one failed; the quotes make the blank in
    // "1 " visible.
    EXPECT_EQ(ParseDelay(c.text), c.delay) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace trevask
