// The Windows rule that makes the capturing thread read the screen in its
// own pixels, with a stand-in for the system: Wine always lets a thread be
// made per-monitor aware, so a system that cannot is shown only here.
#include "platform/win32/dpi_rule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace trevask {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A thread of the given awareness, which can be made only what `settable`
// holds.
class FakeThreadDpi final : public ThreadDpi {
 public:
  FakeThreadDpi(DpiAwareness awareness, std::set<DpiAwareness> settable,
                std::vector<MonitorScale> monitors)
      : awareness_(awareness), settable_(std::move(settable)), monitors_(std::move(monitors)) {}
  DpiAwareness Awareness() const override { return awareness_; }
  bool SetAwareness(DpiAwareness awareness) override {
    if (settable_.count(awareness) == 0) return false;
    awareness_ = awareness;
    return true;
  }
  std::vector<MonitorScale> ReadMonitorScales() const override { return monitors_; }

 private:
  DpiAwareness awareness_;
  std::set<DpiAwareness> settable_;
  std::vector<MonitorScale> monitors_;
};

const MonitorScale kWhole{"\\\\.\\DISPLAY1", 1920, 1080, 1920, 1080};
// 150%, as a thread that is not aware is told it.
const MonitorScale kScaled{"\\\\.\\DISPLAY2", 1707, 960, 2560, 1440};

TEST(DpiRuleTest, MakesTheThreadPerMonitorAwareOrRefusesAScaledDisplay) {
  using enum DpiAwareness;
  const std::vector<MonitorScale> scaled = {kWhole, kScaled};
  // 100%, or a scale a system-aware thread is aware of.
  const std::vector<MonitorScale> unscaled = {kWhole, {"\\\\.\\DISPLAY3", 800, 600, 800, 600}};
  struct DpiCase {
    const char* what;
    DpiAwareness given;
    bool v2_settable;
    bool v1_settable;
    const std::vector<MonitorScale>& monitors;
    DpiAwareness after;
    bool refused;
  };
  const DpiCase cases[] = {
      {"already per-monitor aware (v2), as the manifest asks", kPerMonitorV2, false, false, scaled,
       kPerMonitorV2, false},
      {"overridden to unaware, set for the thread", kUnaware, true, true, scaled, kPerMonitorV2,
       false},
      {"system aware, set for the thread", kSystem, true, true, scaled, kPerMonitorV2, false},
      // Windows 10 before version 1703, and Wine 8.
      {"no v2 on this system, the first version set", kUnaware, false, true, scaled, kPerMonitor,
       false},
      {"no v2 on this system, already per-monitor aware", kPerMonitor, false, false, scaled,
       kPerMonitor, false},
      {"cannot be set, on a scaled display", kUnaware, false, false, scaled, kUnaware, true},
      {"neither told nor set, on a scaled display", kUnknown, false, false, scaled, kUnknown, true},
      {"cannot be set, on a display not scaled", kSystem, false, false, unscaled, kSystem, false},
  };
  for (const DpiCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<DpiAwareness> settable;
    if (c.v2_settable) settable.insert(kPerMonitorV2);
    if (c.v1_settable) settable.insert(kPerMonitor);
    FakeThreadDpi thread(c.given, settable, c.monitors);
    const std::string why = MakeThreadPerMonitorAware(thread);
    EXPECT_EQ(thread.Awareness(), c.after);
    if (c.refused) {
      // Which monitor, and where the setting is removed.
      EXPECT_THAT(why,
                  AllOf(HasSubstr("The display is scaled (the monitor \\\\.\\DISPLAY2 of 2560x1440 "
                                  "pixels is told as 1707x960)"),
                        HasSubstr("Properties, Compatibility, \"Change high DPI settings\"")));
    } else {
      EXPECT_THAT(why, IsEmpty());
    }
  }
}

}  // namespace
}  // namespace trevask
