// The headless weston harness: a compositor that is there but offers no
// wlr-screencopy, and that leaves nothing behind.
#include "wayland/weston_session.h"

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/stopped_process.h"

namespace trevask::testing {
namespace {

using std::chrono::milliseconds;

struct Shell {
  const char* what;
  const char* module;
  std::vector<std::string> processes;  // sorted
  bool stop_before_end;
};

class WestonShellTest : public ::testing::TestWithParam<Shell> {};

TEST_P(WestonShellTest, ServesClientsWithoutScreencopyAndLeavesNothingBehind) {
  const Shell& shell = GetParam();
  std::string folder;
  {
    WestonSession session(WestonOptions{.width = 320, .height = 200, .shell = shell.module});
    folder = session.Folder();
    // grim gets as far as the compositor's globals before it gives up.
    const CommandResult run =
        RunCommand({"grim", "-t", "ppm", "-"}, session.ClientEnvironment(), milliseconds(20000));
    EXPECT_NE(run.exit_status, 0);
    EXPECT_NE(run.errors.find("wlr-screencopy"), std::string::npos) << run.errors;
    // The shell's helpers start on their own time; wait for them a bounded while.
    std::vector<std::string> names;
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
    while ((names = CommandNames(session.Processes())) != shell.processes &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_EQ(names, shell.processes);
    if (shell.stop_before_end) {
      ASSERT_TRUE(StopAndWait(session.Pid(), std::chrono::seconds(10)));
    }
  }
  EXPECT_TRUE(MarkedProcesses(folder).empty());
  EXPECT_FALSE(PathExists(folder));
}

INSTANTIATE_TEST_SUITE_P(Shells, WestonShellTest,
                         ::testing::Values(Shell{"Kiosk", "kiosk-shell.so", {"weston"}, false},
                                           Shell{"Desktop",
                                                 "desktop-shell.so",
                                                 {"weston", "weston-desktop-", "weston-keyboard"},
                                                 false},
                                           Shell{"DesktopStopped",
                                                 "desktop-shell.so",
                                                 {"weston", "weston-desktop-", "weston-keyboard"},
                                                 true}),
                         [](const ::testing::TestParamInfo<Shell>& row) { return row.param.what; });

}  // namespace
}  // namespace trevask::testing
