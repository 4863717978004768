// The headless sway harness itself: that it comes up, shows what it is told
// to, reconfigures its outputs and leaves nothing behind.
#include "wayland/sway_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/stopped_process.h"

namespace trevask::testing {
namespace {

using std::chrono::milliseconds;

// Starts real sway sessions and checks them from outside: by sway's own report of its outputs, by
// the pixels grim captures, by whether root clients can connect, and by what /proc and the X lock
// files say. Each test builds a SwaySession of its own, so no state passes from one test to the
// next, and leaving the scope ends the session. The clean-up test depends on that order: it notes
// process ids, folder and lock file while the session lives, then looks at them again after its
// destructor has run.
std::string CommandName(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  // The kernel ends comm with a newline, which getline drops. When the process has gone the file
  // does not open and the name stays empty.
  std::getline(file, name);
  return name;
}

// The process id an X server's lock file names; -1 when there is none.
pid_t LockOwner(const std::string& path) {
  std::ifstream file(path);
  pid_t owner = -1;
  file >> owner;
  // The stream is tested, not the number, because a failed extraction can store 0 in `owner`.
  return file ? owner : -1;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class SwayOutputCountTest : public ::testing::TestWithParam<int> {};

TEST_P(SwayOutputCountTest, ComesUpWithEveryOutputLaidOutLeftToRight) {
  const int count = GetParam();
  SwaySession session(count, 640, 480);
  const std::vector<SwayOutput> outputs = session.Outputs();
  ASSERT_EQ(outputs.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const SwayOutput& output = outputs[static_cast<std::size_t>(i)];
    EXPECT_EQ(output.name, "HEADLESS-" + std::to_string(i + 1));
    EXPECT_TRUE(output.active);
    EXPECT_EQ(output.mode_width, 640);
    EXPECT_EQ(output.mode_height, 480);
    EXPECT_EQ(output.x, 640 * i);
    EXPECT_EQ(output.y, 0);
    EXPECT_EQ(output.transform, "normal");
    const GrimPicture picture = session.Grim(output.name);
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
  }
  EXPECT_TRUE(PathExists(session.SocketPath()));
  // rfind from position 0 can match only at the start, so 0 means the name has this prefix.
  EXPECT_EQ(session.SocketName().rfind("wayland-", 0), 0U);
}

INSTANTIATE_TEST_SUITE_P(Outputs, SwayOutputCountTest, ::testing::Values(1, 2));

TEST(SwaySessionTest, RootClientFindsItByRuntimeDirOrByAbsoluteSocket) {
  SwaySession session(1, 320, 200);
  // libwayland looks for a bare socket name in XDG_RUNTIME_DIR, while an absolute path needs no
  // folder; so the name alone must fail.
  struct Case {
    const char* what;
    Environment environment;
    bool connects;
  } cases[] = {
      {"runtime dir and name",
       {{"XDG_RUNTIME_DIR", session.RuntimeDir()}, {"WAYLAND_DISPLAY", session.SocketName()}},
       true},
      {"absolute path alone", {{"WAYLAND_DISPLAY", session.SocketPath()}}, true},
      {"name alone", {{"WAYLAND_DISPLAY", session.SocketName()}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandResult run = RunCommand({"grim", "-o", "HEADLESS-1", "-t", "ppm", "-"},
                                         c.environment, milliseconds(20000));
    EXPECT_EQ(run.exit_status == 0, c.connects) << run.errors;
  }
}

TEST(SwaySessionTest, GrimReadsEachOutputsPatternPixelForPixelAndTheSameEachTime) {
  SwaySession session(2, 320, 200);
  const TestPicture first = session.ShowPattern("HEADLESS-1");
  const TestPicture second = session.ShowPattern("HEADLESS-2");
  // Were the two patterns equal, a capture of the wrong output would pass the checks below.
  ASSERT_NE(RgbBytes(first), RgbBytes(second));

  const GrimPicture seen = session.Grim("HEADLESS-1");
  ASSERT_EQ(seen.width, 320);
  ASSERT_EQ(seen.height, 200);
  EXPECT_EQ(seen.rgb, RgbBytes(first));
  // The corners tell a flip or a turn, the blocks swapped channels.
  const auto at = [&](int x, int y) {
    // Rows follow each other without padding, three bytes a pixel: (319, 0) starts at byte 957,
    // and (0, 199) at 199 * 320 * 3 = 191040.
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(seen.width) +
                           static_cast<std::size_t>(x)) *
                          3;
    return Rgb{seen.rgb[i], seen.rgb[i + 1], seen.rgb[i + 2]};
  };
  EXPECT_EQ(at(0, 0), (Rgb{10, 20, 30}));
  EXPECT_EQ(at(319, 0), (Rgb{200, 40, 60}));
  EXPECT_EQ(at(0, 199), (Rgb{30, 200, 90}));
  EXPECT_EQ(at(319, 199), (Rgb{90, 60, 220}));
  EXPECT_EQ(at(5, 5), (Rgb{255, 0, 0}));

  EXPECT_EQ(session.Grim("HEADLESS-2").rgb, RgbBytes(second));
  // With no pointer device sway draws no cursor, even for a client that asks
  // for it in the capture.
  const CommandResult with_cursor = RunCommand({"grim", "-c", "-o", "HEADLESS-1", "-t", "ppm", "-"},
                                               session.ClientEnvironment(), milliseconds(20000));
  ASSERT_EQ(with_cursor.exit_status, 0) << with_cursor.errors;
  // The PPM header comes before the pixels, so the last 320 * 200 * 3 = 192000 bytes are compared
  // and the header need not be parsed.
  EXPECT_EQ(with_cursor.output.substr(with_cursor.output.size() - seen.rgb.size()),
            std::string(seen.rgb.begin(), seen.rgb.end()));
  for (int again = 0; again < 3; ++again) {
    EXPECT_EQ(session.Grim("HEADLESS-1").rgb, seen.rgb) << "capture " << again;
  }
}

// What ConfigureOutput is asked for, and what sway and grim must then give. A quarter turn swaps
// the sides before the scale divides them: 400x300 turned by 270 at scale 2 is captured as 300x400
// and takes 150x200 of the layout.
struct Layout {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* what;
  int width, height, x, y;
  double scale;
  const char* transform;
  int captured_width, captured_height;  // what grim gives: the mode, turned
  int logical_width, logical_height;    // the layout rectangle: turned, divided by the scale
};

class SwayConfigureTest : public ::testing::TestWithParam<Layout> {};

TEST_P(SwayConfigureTest, OutputTakesTheLayoutAndStillShowsItsPatternExactly) {
  const Layout& layout = GetParam();
  // HEADLESS-1 keeps its 320x200 at the origin; each row places the second output clear of it, to
  // the right or below.
  SwaySession session(2, 320, 200);
  session.ConfigureOutput("HEADLESS-2", layout.width, layout.height, layout.x, layout.y,
                          layout.scale, layout.transform);
  const std::vector<SwayOutput> outputs = session.Outputs();
  ASSERT_EQ(outputs.size(), 2U);
  EXPECT_EQ(outputs[1].x, layout.x);
  EXPECT_EQ(outputs[1].y, layout.y);
  EXPECT_EQ(outputs[1].width, layout.logical_width);
  EXPECT_EQ(outputs[1].height, layout.logical_height);

  // Must follow ConfigureOutput, which forgets the picture shown. The pattern is made at the
  // captured size, so for "Turned" it is 300x400, not the mode's 400x300.
  const TestPicture picture = session.ShowPattern("HEADLESS-2");
  const GrimPicture seen = session.Grim("HEADLESS-2");
  EXPECT_EQ(seen.width, layout.captured_width);
  EXPECT_EQ(seen.height, layout.captured_height);
  EXPECT_EQ(seen.rgb, RgbBytes(picture));
  EXPECT_EQ(session.Grim("HEADLESS-2").rgb, seen.rgb);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SwayConfigureTest,
    ::testing::Values(Layout{"Moved", 400, 300, 1000, 50, 1, "normal", 400, 300, 400, 300},
                      Layout{"Scaled", 400, 300, 320, 0, 2, "normal", 400, 300, 200, 150},
                      Layout{"Turned", 400, 300, 320, 0, 1, "90", 300, 400, 300, 400},
                      Layout{"Flipped", 400, 300, 320, 0, 1, "flipped", 400, 300, 400, 300},
                      Layout{"ScaledAndTurned", 400, 300, 0, 200, 2, "270", 300, 400, 150, 200}),
    [](const ::testing::TestParamInfo<Layout>& row) { return row.param.what; });

TEST(SwaySessionTest, RefusedLayoutThrows) {
  SwaySession session(1, 320, 200);
  // The output exists but the transform does not; the next call has a valid layout for an output
  // the session lacks.
  EXPECT_THROW(session.ConfigureOutput("HEADLESS-1", 320, 200, 0, 0, 1, "sideways"),
               std::runtime_error);
  EXPECT_THROW(session.ConfigureOutput("HEADLESS-9", 320, 200, 0, 0), std::runtime_error);
}

TEST(SwaySessionTest, XwaylandDisplayTakesRootClients) {
  SwaySession session(SwayOptions{.outputs = 1, .width = 320, .height = 200, .xwayland = true});
  const std::string display = session.XDisplay();
  ASSERT_EQ(display.rfind(':', 0), 0U);
  // Without arguments xhost prints the access list, for which it must connect first, so status 0
  // already shows that the display lets this client in.
  const CommandResult run = RunCommand({"xhost"}, {{"DISPLAY", display}}, milliseconds(10000));
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_NE(run.output.find("SI:localuser:root"), std::string::npos) << run.output;
  EXPECT_TRUE(Contains(CommandNames(session.Processes()), "Xwayland"));
}

TEST(SwaySessionTest, WithoutXwaylandAnXDisplayIsRefused) {
  SwaySession session(1, 320, 200);
  EXPECT_THROW(session.XDisplay(), std::runtime_error);
}

enum class SwayState { kRunning, kStopped, kKilled };

// Every kind of process a session starts, with sway running, stopped or
// already killed when the session ends.
class SwayCleanUpTest : public ::testing::TestWithParam<SwayState> {};

TEST_P(SwayCleanUpTest, LeavesNoProcessFolderOrXDisplayBehind) {
  const SwayState state = GetParam();
  std::string folder;
  std::string x_lock;
  pid_t sway = -1;
  std::vector<pid_t> pids;
  {
    SwaySession session(SwayOptions{.outputs = 2, .width = 320, .height = 200, .xwayland = true});
    // Gives sway a background to draw, which brings up swaybg; XDisplay() below does the same for
    // Xwayland. Without these calls the names checked further down would be missing.
    session.ShowPattern("HEADLESS-1");
    // The display is ":N" and the lock file carries the bare number: ":3" gives /tmp/.X3-lock.
    x_lock = "/tmp/.X" + session.XDisplay().substr(1) + "-lock";
    session.StartClient({"sleep", "60"});
    folder = session.Folder();
    sway = session.Pid();
    // Taken once everything has been started, as a process begun later would escape the check
    // after the scope.
    pids = session.Processes();
    const std::vector<std::string> names = CommandNames(pids);
    for (const char* name : {"sway", "swaybg", "Xwayland", "sleep"}) {
      EXPECT_TRUE(Contains(names, name)) << name;
    }
    // The lock names sway rather than Xwayland, because sway itself holds the display and starts
    // Xwayland on demand.
    EXPECT_EQ(LockOwner(x_lock), sway);
    if (state == SwayState::kStopped) {
      // A stopped process does not act on SIGTERM until it is continued, so a polite request alone
      // could not end this session.
      ASSERT_TRUE(StopAndWait(session.Pid(), std::chrono::seconds(10)));
    } else if (state == SwayState::kKilled) {
      ASSERT_EQ(::kill(session.Pid(), SIGKILL), 0);
    }
  }
  EXPECT_TRUE(MarkedProcesses(folder).empty());
  // swaybg and Xwayland are orphans once sway has gone, and the init process
  // reaps them in its own time; dead is what counts. A process id may have
  // been taken again since, but not by one of the session's programs.
  for (const pid_t pid : pids) {
    const std::string name = CommandName(pid);
    EXPECT_FALSE(IsLiveProcess(pid) && (name == "sway" || name == "swaybg" || name == "Xwayland"))
        << pid << " " << name;
  }
  EXPECT_FALSE(PathExists(folder));
  // Another session may have taken the display number since.
  EXPECT_NE(LockOwner(x_lock), sway);
}

// Indexed by the enumerator's value, so the names must keep the order of SwayState: kStopped is 1
// and gives "Stopped". A new state needs a name here as well.
std::string StateName(const ::testing::TestParamInfo<SwayState>& row) {
  const char* const names[] = {"Running", "Stopped", "Killed"};
  return names[static_cast<int>(row.param)];
}

INSTANTIATE_TEST_SUITE_P(States, SwayCleanUpTest,
                         ::testing::Values(SwayState::kRunning, SwayState::kStopped,
                                           SwayState::kKilled),
                         StateName);

// One millisecond runs out before sway can be up, so the constructor itself has to throw.
TEST(SwaySessionTest, StartThatCannotFinishInTimeThrows) {
  EXPECT_THROW(SwaySession(SwayOptions{.outputs = 1, .start_timeout = milliseconds(1)}),
               std::runtime_error);
}

}  // namespace
}  // namespace trevask::testing
