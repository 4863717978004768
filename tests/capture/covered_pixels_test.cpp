/*
 * Checks that the area covered by a set of monitors counts shared pixels once.
 */
#include "interfaces/monitors.h"

#include <gtest/gtest.h>

#include <vector>

namespace trevask {
namespace {

TEST(CoveredPixelsTest, CountsEachPixelOnce) {
  struct Case {
    const char* what;
    std::vector<DesktopRect> places;
    long long covered;
  };
  // Two 2x2 places sharing one pixel give 4 + 4 - 1 = 7, and a place inside another adds nothing.
  // Negative coordinates count like others: 4 + 1 = 5.
  const Case cases[] = {
      {"none", {}, 0},
      {"one", {{0, 0, 2, 3}}, 6},
      {"side by side", {{0, 0, 800, 600}, {800, 0, 640, 480}}, 800 * 600 + 640 * 480},
      {"overlapping", {{0, 0, 2, 2}, {1, 1, 2, 2}}, 7},
      {"one inside another", {{0, 0, 4, 4}, {1, 1, 2, 2}}, 16},
      {"the same twice", {{5, 5, 3, 3}, {5, 5, 3, 3}}, 9},
      {"apart, left of the origin", {{-10, -10, 2, 2}, {10, 10, 1, 1}}, 5},
  };
  for (const Case& c : cases) {
    std::vector<MonitorInfo> monitors;
    for (const DesktopRect& place : c.places) monitors.push_back({.name = "M", .place = place});
    EXPECT_EQ(CoveredPixels(monitors), c.covered) << c.what;
  }
}

}  // namespace
}  // namespace trevask
