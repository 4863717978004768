// Where the primary monitor lies in the shell's picture of the desktop, for
// the layouts GNOME makes: the whole stage painted at its largest view scale.
#include "platform/portal/display_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "interfaces/errors.h"

namespace trevask {
namespace {

TEST(LocatePrimaryTest, MapsTheLayoutToThePicturesPixels) {
  struct Case {
    const char* name;
    bool logical;
    std::vector<LogicalMonitor> monitors;
    PrimaryInPicture expected;
  };
  // x, y, scale, primary, mode width, mode height, transform
  const Case cases[] = {
      {"one monitor", false, {{0, 0, 1, true, 1280, 720, 0}}, {1280, 720, 0, 0, 1280, 720}},
      {"physical: the second primary, scale 2",
       false,
       {{0, 0, 1, false, 1280, 720, 0}, {1280, 0, 2, true, 2560, 1440, 0}},
       {3840, 1440, 1280, 0, 2560, 1440}},
      {"physical: a smaller monitor leaves a strip below it",
       false,
       {{0, 0, 1, false, 1280, 720, 0}, {1280, 0, 1, true, 1024, 768, 0}},
       {2304, 768, 1280, 0, 1024, 768}},
      {"physical: turned a quarter",
       false,
       {{0, 0, 1, true, 1280, 720, 1}, {720, 0, 1, false, 1280, 720, 0}},
       {2000, 1280, 0, 0, 720, 1280}},
      {"physical: flipped and turned three quarters",
       false,
       {{0, 0, 1, false, 1920, 1080, 0}, {1920, 0, 1, true, 1280, 720, 7}},
       {2640, 1280, 1920, 0, 720, 1280}},
      {"physical: the primary above and left of the origin",
       false,
       {{0, 0, 1, false, 1920, 1080, 0}, {-1280, -720, 1, true, 1280, 720, 0}},
       {3200, 1800, 0, 0, 1280, 720}},
      {"logical: scale 2 comes in device pixels",
       true,
       {{0, 0, 2, true, 2560, 1440, 0}},
       {2560, 1440, 0, 0, 2560, 1440}},
      {"logical: scale 1 beside scale 2 comes at twice its size",
       true,
       {{0, 0, 1, true, 1280, 720, 0}, {1280, 0, 2, false, 2560, 1440, 0}},
       {5120, 1440, 0, 0, 2560, 1440}},
      {"logical: scale 2 beside scale 1",
       true,
       {{0, 0, 1, false, 1280, 720, 0}, {1280, 0, 2, true, 2560, 1440, 0}},
       {5120, 1440, 2560, 0, 2560, 1440}},
      {"logical: fractional scales",
       true,
       {{0, 0, 1.25, true, 1280, 720, 0}, {1024, 0, 1.25, false, 2560, 1440, 0}},
       {3840, 1440, 0, 0, 1280, 720}},
      {"logical: a scale Mutter makes from the mode (1280 / 848)",
       true,
       {{0, 0, 1.509433984756469727, true, 1280, 720, 0}},
       {1280, 720, 0, 0, 1280, 720}},
      {"two marked primary: the first wins",
       false,
       {{0, 0, 1, true, 1280, 720, 0}, {1280, 0, 1, true, 800, 600, 0}},
       {2080, 720, 0, 0, 1280, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PrimaryInPicture found = LocatePrimary(DisplayLayout{c.monitors, c.logical});
    EXPECT_EQ(found.picture_width, c.expected.picture_width);
    EXPECT_EQ(found.picture_height, c.expected.picture_height);
    EXPECT_EQ(found.x, c.expected.x);
    EXPECT_EQ(found.y, c.expected.y);
    EXPECT_EQ(found.width, c.expected.width);
    EXPECT_EQ(found.height, c.expected.height);
  }
}

TEST(LocatePrimaryTest, NoPrimaryOrNoSizeIsAnError) {
  const std::vector<LogicalMonitor> layouts[] = {
      {},
      {{0, 0, 1, false, 1280, 720, 0}},
      {{0, 0, 1, true, 0, 720, 0}},
      {{0, 0, 0, true, 1280, 720, 0}},
  };
  for (const auto& monitors : layouts) {
    EXPECT_THROW(LocatePrimary(DisplayLayout{monitors, true}), EScreenUnavailable);
  }
}

}  // namespace
}  // namespace trevask
