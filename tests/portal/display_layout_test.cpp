// Where the monitors lie in the shell's picture of the desktop, for the
// layouts GNOME makes: the whole stage painted at its largest view scale.
#include "platform/portal/display_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "interfaces/errors.h"

namespace trevask {
namespace {

// The expected places follow from each layout by arithmetic. An odd transform swaps the mode's
// sides, so 1280x720 turned by 1 or 7 covers 720x1280. Positions count from the corner of the box
// round all monitors: with one at -1280,-720, the monitor at 0,0 lands at 1280,720 and the picture
// becomes 3200x1800.
TEST(LocateMonitorsTest, MapsTheLayoutToThePicturesPixels) {
  struct Case {
    const char* name;
    // False means positions are in device pixels and scale changes nothing. True means they are
    // logical: a monitor covers its mode divided by its scale, and the whole is then painted at
    // the largest scale. With scale 1 beside scale 2, the first 1280x720 monitor is painted at
    // 2560x1440 and the second moves from x 1280 to 2560.
    bool logical;
    std::vector<LogicalMonitor> monitors;
    // The size of the box round all places, gaps included: 1280 + 1024 = 2304 wide and the taller
    // 768 high where a strip is left.
    int picture_width, picture_height;
    std::vector<DesktopRect> places;  // each monitor's, in the layout's order
    // An index into `monitors`; where two entries carry the flag, it is the lower one.
    std::size_t primary;              // the one marked primary in the list
  };
  // x, y, scale, primary, mode width, mode height, transform, connector
  const Case cases[] = {
      {"one monitor",
       false,
       {{0, 0, 1, true, 1280, 720, 0, "Meta-0"}},
       1280,
       720,
       {{0, 0, 1280, 720}},
       0},
      {"physical: the second primary, scale 2",
       false,
       {{0, 0, 1, false, 1280, 720, 0, "DP-1"}, {1280, 0, 2, true, 2560, 1440, 0, "DP-2"}},
       3840,
       1440,
       {{0, 0, 1280, 720}, {1280, 0, 2560, 1440}},
       1},
      {"physical: a smaller monitor leaves a strip below it",
       false,
       {{0, 0, 1, false, 1280, 720, 0, "DP-1"}, {1280, 0, 1, true, 1024, 768, 0, "HDMI-1"}},
       2304,
       768,
       {{0, 0, 1280, 720}, {1280, 0, 1024, 768}},
       1},
      {"physical: turned a quarter",
       false,
       {{0, 0, 1, true, 1280, 720, 1, "DP-1"}, {720, 0, 1, false, 1280, 720, 0, "DP-2"}},
       2000,
       1280,
       {{0, 0, 720, 1280}, {720, 0, 1280, 720}},
       0},
      {"physical: flipped and turned three quarters",
       false,
       {{0, 0, 1, false, 1920, 1080, 0, "DP-1"}, {1920, 0, 1, true, 1280, 720, 7, "DP-2"}},
       2640,
       1280,
       {{0, 0, 1920, 1080}, {1920, 0, 720, 1280}},
       1},
      {"physical: the primary above and left of the origin",
       false,
       {{0, 0, 1, false, 1920, 1080, 0, "DP-1"}, {-1280, -720, 1, true, 1280, 720, 0, "DP-2"}},
       3200,
       1800,
       {{1280, 720, 1920, 1080}, {0, 0, 1280, 720}},
       1},
      {"logical: scale 2 comes in device pixels",
       true,
       {{0, 0, 2, true, 2560, 1440, 0, "eDP-1"}},
       2560,
       1440,
       {{0, 0, 2560, 1440}},
       0},
      {"logical: scale 1 beside scale 2 comes at twice its size",
       true,
       {{0, 0, 1, true, 1280, 720, 0, "DP-1"}, {1280, 0, 2, false, 2560, 1440, 0, "DP-2"}},
       5120,
       1440,
       {{0, 0, 2560, 1440}, {2560, 0, 2560, 1440}},
       0},
      {"logical: scale 2 above scale 1, offset",
       true,
       {{0, 720, 1, false, 1280, 720, 0, "DP-1"}, {320, 0, 2, true, 2560, 1440, 0, "DP-2"}},
       3200,
       2880,
       {{0, 1440, 2560, 1440}, {640, 0, 2560, 1440}},
       1},
      {"logical: fractional scales",
       true,
       {{0, 0, 1.25, true, 1280, 720, 0, "DP-1"}, {1024, 0, 1.25, false, 2560, 1440, 0, "DP-2"}},
       3840,
       1440,
       {{0, 0, 1280, 720}, {1280, 0, 2560, 1440}},
       0},
      {"logical: a scale Mutter makes from the mode (1280 / 848)",
       true,
       {{0, 0, 1.509433984756469727, true, 1280, 720, 0, "Meta-0"}},
       1280,
       720,
       {{0, 0, 1280, 720}},
       0},
      {"two marked primary: the first wins",
       false,
       {{0, 0, 1, true, 1280, 720, 0, "DP-1"}, {1280, 0, 1, true, 800, 600, 0, "DP-2"}},
       2080,
       720,
       {{0, 0, 1280, 720}, {1280, 0, 800, 600}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DisplayLayout layout{c.monitors, c.logical};
    const MonitorsInPicture found = LocateMonitors(layout);
    EXPECT_EQ(found.picture_width, c.picture_width);
    EXPECT_EQ(found.picture_height, c.picture_height);
    // Must stop the test on a mismatch, because the loop below indexes `found.monitors` by the
    // number of expected places.
    ASSERT_EQ(found.monitors.size(), c.places.size());
    for (std::size_t i = 0; i < c.places.size(); ++i) {
      const MonitorInfo& monitor = found.monitors[i];
      EXPECT_EQ(monitor.name, c.monitors[i].connector);
      EXPECT_EQ(monitor.place, c.places[i]) << i;
      EXPECT_EQ(monitor.picture_width, c.places[i].width);
      EXPECT_EQ(monitor.picture_height, c.places[i].height);
      // Holds for exactly one index, so a second monitor marked primary in the layout has to come
      // back unmarked.
      EXPECT_EQ(monitor.primary, i == c.primary) << i;
    }
    // The primary's part is the listed primary's place in the same picture.
    const PartOfPicture primary = LocatePrimary(layout);
    const DesktopRect& place = c.places[c.primary];
    EXPECT_EQ(primary.picture_width, c.picture_width);
    EXPECT_EQ(primary.picture_height, c.picture_height);
    // Parentheses build the rectangle because the commas of a braced list would split the macro's
    // arguments.
    EXPECT_EQ(DesktopRect(primary.x, primary.y, primary.width, primary.height), place);
  }
}

// No monitor, or one without a size, is no desktop to list; a layout
// without a primary lists, but has no primary to take.
TEST(LocateMonitorsTest, NoPrimaryOrNoSizeIsAnError) {
  struct Case {
    std::vector<LogicalMonitor> monitors;
    // Whether LocateMonitors accepts the layout; LocatePrimary has to refuse it either way.
    bool listed;
  };
  // The last three entries are marked primary and differ from a usable monitor in one value each:
  // width 0, height -720, scale 0. Their refusal therefore can't be put down to a missing primary.
  const Case cases[] = {
      {{}, false},
      {{{.mode_width = 1280, .mode_height = 720}}, true},
      {{{.primary = true, .mode_width = 0, .mode_height = 720}}, false},
      {{{.primary = true, .mode_width = 1280, .mode_height = -720}}, false},
      {{{.scale = 0, .primary = true, .mode_width = 1280, .mode_height = 720}}, false},
  };
  for (const Case& c : cases) {
    // Logical, the mode in which a monitor's size depends on its scale, so that a scale of 0
    // matters.
    const DisplayLayout layout{c.monitors, true};
    if (c.listed) {
      EXPECT_EQ(LocateMonitors(layout).monitors.size(), c.monitors.size());
    } else {
      EXPECT_THROW(LocateMonitors(layout), EScreenUnavailable);
    }
    // Also runs for the listed layout, whose only monitor isn't marked primary.
    EXPECT_THROW(LocatePrimary(layout), EScreenUnavailable);
  }
}

}  // namespace
}  // namespace trevask
