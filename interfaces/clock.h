// The local wall-clock time, to the minute, as the dated file name uses it.
#pragma once

#include <cstdint>

namespace trevask {

struct LocalTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;   // 1 to 12
  std::uint16_t day = 0;     // 1 to 31
  std::uint16_t hour = 0;    // 0 to 23
  std::uint16_t minute = 0;  // 0 to 59
};

}  // namespace trevask
