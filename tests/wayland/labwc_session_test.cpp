// The headless labwc harness: windows where the session puts them, in both
// window lists, read back by grim, and nothing left behind.
#include "wayland/labwc_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "support/poll.h"
#include "support/stopped_process.h"
#include "support/test_pattern.h"

namespace trevask::testing {
namespace {

// The parameter says whether labwc is stopped before its session ends.
class LabwcSessionTest : public ::testing::TestWithParam<bool> {};

TEST_P(LabwcSessionTest, PlacesAndListsAWindowAndLeavesNothingBehind) {
  std::string why_not;
  const std::optional<std::string> compositors = FindWindowCopyCompositors(why_not);
  if (!compositors) GTEST_SKIP() << why_not;
  const bool stop_before_end = GetParam();
  // Declared outside the block, as it is needed after the session is gone.
  std::string folder;
  {
    LabwcSession labwc({.folder = *compositors, .places = {{"p", {40, 30}}}});
    folder = labwc.Folder();
    const TestPicture pattern = MakeTestPattern(64, 48);
    // The last argument is the app_id that the rule in places matches. The title's space comes
    // back as an underscore in the list.
    labwc.StartClient(
        {RunnableCopy(TREVASK_WAYLAND_PATTERN_WINDOW, folder), "64", "48", "placed window", "p"});
    const std::optional<ListedWindow> listed =
        WaitForListedWindow(labwc.ClientEnvironment(), "placed_window");
    ASSERT_TRUE(listed) << "the window never showed";
    EXPECT_THAT(listed->identifier, ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_EQ(listed->app_id, "p");
    EXPECT_TRUE(listed->activated);
    EXPECT_FALSE(listed->minimized);
    // A listed window may not be drawn yet, so the output is polled. The client has no frame, so
    // the picture itself covers (40, 30) to (103, 77).
    EXPECT_TRUE(
        PollUntil([&] { return ShowsAt(labwc.Grim(), 40, 30, pattern, 64, 48); }, kWindowBound))
        << "the window is not where it was put";
    const GrimPicture own = labwc.GrimWindow(listed->identifier);
    EXPECT_EQ(own.rgb, RgbBytes(pattern));
    if (stop_before_end) {
      // A stopped process handles no ordinary termination signal until it is continued, so this
      // case checks that the destructor copes with one.
      ASSERT_TRUE(StopAndWait(labwc.Pid(), std::chrono::seconds(10)));
    }
  }
  // The block's end has run the destructor, so processes and folder must both be gone.
  EXPECT_TRUE(MarkedProcesses(folder).empty());
  EXPECT_FALSE(PathExists(folder));
}

INSTANTIATE_TEST_SUITE_P(States, LabwcSessionTest, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "Stopped" : "Running"; });

}  // namespace
}  // namespace trevask::testing
