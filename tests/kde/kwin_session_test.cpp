// The KDE harness against a real headless KWin: what the KWin back-end's
// tests will rely on must hold here first.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "kde/kwin_session.h"
#include "support/stopped_process.h"
#include "support/test_pattern.h"

namespace trevask::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Pixels of `pattern` that `shot` does not show at `left`, `top`.
int CountPatternMisses(const TestPicture& shot, const TestPicture& pattern, int left, int top) {
  if (shot.width < left + pattern.width || shot.height < top + pattern.height) {
    return pattern.width * pattern.height;
  }
  int misses = 0;
  for (int y = 0; y < pattern.height; ++y) {
    for (int x = 0; x < pattern.width; ++x) {
      if (!(shot.At(left + x, top + y) == pattern.At(x, y))) ++misses;
    }
  }
  return misses;
}

// Pixels outside the rectangle that differ between two captures.
int CountChangesOutside(const TestPicture& before, const TestPicture& after, int left, int top,
                        int width, int height) {
  if (before.width != after.width || before.height != after.height)
    return after.width * after.height;
  int changes = 0;
  for (int y = 0; y < after.height; ++y) {
    for (int x = 0; x < after.width; ++x) {
      const bool inside = x >= left && x < left + width && y >= top && y < top + height;
      if (!inside && !(before.At(x, y) == after.At(x, y))) ++changes;
    }
  }
  return changes;
}

// Xwayland's frame reaches KWin's screen a moment after it was drawn: the
// capture is taken again, within a bound, until `done` holds.
ClientCapture CaptureUntil(const KwinSession& session, const std::string& screen,
                           const std::function<bool(const ClientCapture&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  ClientCapture capture = session.CaptureWithClient(screen);
  while (capture.run.exit_status == 0 && !done(capture) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
    capture = session.CaptureWithClient(screen);
  }
  return capture;
}

KwinSessionOptions Screens(int count, int width, int height) {
  KwinSessionOptions options;
  options.output_count = count;
  options.width = width;
  options.height = height;
  return options;
}

class SessionStartTest : public ::testing::TestWithParam<int> {};

TEST_P(SessionStartTest, ComesUpWithEveryOutputSideBySide) {
  const int count = GetParam();
  KwinSession session(Screens(count, 800, 600));

  EXPECT_TRUE(fs::is_socket(session.WaylandSocketPath()));
  EXPECT_TRUE(fs::is_socket(session.RuntimeDir() + "/bus"));
  EXPECT_EQ(session.BusAddress().rfind("unix:path=" + session.RuntimeDir(), 0), 0u);
  ASSERT_EQ(session.XDisplay().rfind(':', 0), 0u);
  EXPECT_TRUE(fs::is_socket("/tmp/.X11-unix/X" + session.XDisplay().substr(1)));
  EXPECT_EQ(::kill(session.KwinPid(), 0), 0);

  std::vector<SessionOutput> outputs = session.Outputs();
  std::sort(outputs.begin(), outputs.end(),
            [](const SessionOutput& a, const SessionOutput& b) { return a.name < b.name; });
  ASSERT_EQ(outputs.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const SessionOutput& output = outputs[static_cast<std::size_t>(i)];
    EXPECT_EQ(output.name, "Virtual-" + std::to_string(i));
    EXPECT_EQ(output.x, 800 * i);
    EXPECT_EQ(output.y, 0);
    EXPECT_EQ(output.width, 800);
    EXPECT_EQ(output.height, 600);
    const ClientCapture shot = session.CaptureWithClient(output.name);
    ASSERT_EQ(shot.run.exit_status, 0) << shot.run.errors;
    EXPECT_EQ(shot.metadata.at("screen"), output.name);
    EXPECT_EQ(shot.picture.width, 800);
    EXPECT_EQ(shot.picture.height, 600);
  }
  const std::vector<std::string> order = session.OutputOrder();
  ASSERT_EQ(order.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(order[0], "Virtual-0");
}

INSTANTIATE_TEST_SUITE_P(OutputCounts, SessionStartTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return std::to_string(param_info.param) + "Outputs";
                         });

TEST(KwinSessionTest, ClientSeesThePatternExactlyWhereItWasPut) {
  KwinSession session(Screens(1, 640, 480));
  const ClientCapture before = session.CaptureWithClient("Virtual-0");
  ASSERT_EQ(before.run.exit_status, 0) << before.run.errors;
  EXPECT_EQ(before.metadata.at("width"), "640");
  EXPECT_EQ(before.metadata.at("height"), "480");
  EXPECT_EQ(before.metadata.at("screen"), "Virtual-0");
  EXPECT_GE(std::stoi(before.metadata.at("stride")), 640 * 4);

  // Away from the corner, so that a shift towards it shows too.
  const TestPicture pattern = MakeTestPattern(200, 120);
  session.ShowTestPattern(37, 23, pattern.width, pattern.height);
  const ClientCapture after = CaptureUntil(session, "Virtual-0", [&](const ClientCapture& c) {
    return CountPatternMisses(c.picture, pattern, 37, 23) == 0;
  });
  ASSERT_EQ(after.run.exit_status, 0) << after.run.errors;
  EXPECT_EQ(CountPatternMisses(after.picture, pattern, 37, 23), 0);
  // No frame, title bar or shadow around it.
  EXPECT_EQ(CountChangesOutside(before.picture, after.picture, 37, 23, 200, 120), 0);
}

TEST(KwinSessionTest, ProgramWithoutDesktopEntryIsRefused) {
  KwinSession session(Screens(1, 320, 240));
  // The same bytes at another path: KWin matches the path, not the program.
  const fs::path copy = fs::path(session.ScratchDir()) / "screenshot2_client";
  fs::copy_file(ReferenceClientPath(), copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

  const SessionRun refused = session.Run(copy.string(), {"capture", "Virtual-0", "x.ppm", "5000"});
  EXPECT_EQ(refused.exit_status, 2) << refused.errors;
  EXPECT_EQ(refused.errors.rfind("org.kde.KWin.ScreenShot2.Error.NoAuthorized", 0), 0u)
      << refused.errors;

  const ClientCapture allowed = session.CaptureWithClient("Virtual-0");
  EXPECT_EQ(allowed.run.exit_status, 0) << allowed.run.errors;
}

TEST(KwinSessionTest, NewPrimaryComesFirstAndShowsThePatternAtItsCorner) {
  KwinSession session(Screens(2, 640, 480));
  session.SetPrimary("Virtual-1");
  EXPECT_EQ(session.OutputOrder(), (std::vector<std::string>{"Virtual-1", "Virtual-0"}));

  const std::vector<SessionOutput> outputs = session.Outputs();
  const auto primary = std::find_if(outputs.begin(), outputs.end(),
                                    [](const SessionOutput& o) { return o.name == "Virtual-1"; });
  ASSERT_NE(primary, outputs.end());
  const TestPicture pattern = MakeTestPattern(64, 48);
  session.ShowTestPattern(primary->x, primary->y, pattern.width, pattern.height);
  const ClientCapture shot = CaptureUntil(session, "Virtual-1", [&](const ClientCapture& c) {
    return CountPatternMisses(c.picture, pattern, 0, 0) == 0;
  });
  ASSERT_EQ(shot.run.exit_status, 0) << shot.run.errors;
  EXPECT_EQ(CountPatternMisses(shot.picture, pattern, 0, 0), 0);

  session.SetPrimary("Virtual-0");
  EXPECT_EQ(session.OutputOrder(), (std::vector<std::string>{"Virtual-0", "Virtual-1"}));
}

TEST(KwinSessionTest, StoppedKwinLetsTheCaptureTimeOut) {
  KwinSession session(Screens(1, 320, 240));
  ASSERT_TRUE(StopAndWait(session.KwinPid(), std::chrono::seconds(10)));
  const ClientCapture stalled = session.CaptureWithClient("Virtual-0", milliseconds(1500));
  EXPECT_FALSE(stalled.run.timed_out) << "the client's own bound did not hold";
  EXPECT_EQ(stalled.run.exit_status, 3) << stalled.run.errors;

  ASSERT_EQ(::kill(session.KwinPid(), SIGCONT), 0);
  const ClientCapture resumed = session.CaptureWithClient("Virtual-0");
  EXPECT_EQ(resumed.run.exit_status, 0) << resumed.run.errors;
}

// The relay stops KWin at a call to the member it names, and at no other
// call of the same interface.
TEST(KwinSessionTest, StopsKwinAtTheWatchedCallOnly) {
  struct Case {
    const char* member;
    bool stops;
  };
  for (const Case& c : {Case{"CaptureWindow", false}, Case{"CaptureScreen", true}}) {
    SCOPED_TRACE(c.member);
    KwinSession session(Screens(1, 320, 240));
    session.StopKwinAtCall("org.kde.KWin.ScreenShot2", c.member);
    // A stopped KWin never answers: the client waits a second and a half.
    const ClientCapture capture = c.stops
                                      ? session.CaptureWithClient("Virtual-0", milliseconds(1500))
                                      : session.CaptureWithClient("Virtual-0");
    EXPECT_EQ(capture.run.exit_status, c.stops ? 3 : 0) << capture.run.errors;
    // The relay stops KWin before it lets the call through: once the call
    // has been answered, it will never say it has stopped KWin.
    EXPECT_EQ(session.KwinStoppedAtCall(c.stops ? std::chrono::seconds(10) : milliseconds(0)),
              c.stops);
    EXPECT_EQ(ProcessState(session.KwinPid()) == 'T', c.stops);
  }
}

enum class LeftState {
  kRunning,
  kStopped,            // a test that stopped KWin
  kCrashed,            // KWin gone at once, Xwayland and the bus left behind
  kWithPatternWindow,  // an X client
  kWithOrphan,         // a process of the session that its parent left behind
  kWatching,           // a hold for a call that never came
  kStoppedAtCall,      // KWin stopped by the hold, with a call unanswered
};

class SessionEndTest : public ::testing::TestWithParam<LeftState> {};

TEST_P(SessionEndTest, LeavesNoProcessAndNoFolder) {
  std::string runtime_dir;
  std::string home;
  std::string x_lock;
  pid_t kwin = -1;
  {
    KwinSession session(Screens(1, 320, 240));
    runtime_dir = session.RuntimeDir();
    home = session.Home();
    x_lock = "/tmp/.X" + session.XDisplay().substr(1) + "-lock";
    kwin = session.KwinPid();
    if (GetParam() == LeftState::kStopped) {
      ASSERT_TRUE(StopAndWait(kwin, std::chrono::seconds(10)));
    }
    if (GetParam() == LeftState::kWithPatternWindow) session.ShowTestPattern(0, 0, 32, 32);
    if (GetParam() == LeftState::kWithOrphan) {
      ASSERT_EQ(session.Run("/bin/sh", {"-c", "sleep 600 >/dev/null 2>&1 &"}).exit_status, 0);
    }
    if (GetParam() == LeftState::kWatching || GetParam() == LeftState::kStoppedAtCall) {
      session.StopKwinAtCall("org.kde.KWin.ScreenShot2", "CaptureScreen");
    }
    if (GetParam() == LeftState::kStoppedAtCall) {
      session.CaptureWithClient("Virtual-0", milliseconds(500));
      ASSERT_TRUE(session.KwinStoppedAtCall());
    }
    // Xwayland, the bus and anything started from the session count too.
    ASSERT_GE(KwinSession::ProcessesOfSession(runtime_dir).size(), 2u);
    // Xwayland may follow a killed KWin at once; the bus stays.
    if (GetParam() == LeftState::kCrashed) ::kill(kwin, SIGKILL);
  }
  EXPECT_EQ(KwinSession::ProcessesOfSession(runtime_dir), std::vector<pid_t>{});
  errno = 0;
  EXPECT_EQ(::kill(kwin, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(fs::exists(runtime_dir));
  EXPECT_FALSE(fs::exists(home));
  // Another server may take the display number at once: only a lock that
  // still names our KWin is ours.
  std::ifstream lock(x_lock);
  pid_t lock_owner = 0;
  lock >> lock_owner;
  EXPECT_NE(lock_owner, kwin) << x_lock << " and its socket are left behind";
}

INSTANTIATE_TEST_SUITE_P(States, SessionEndTest,
                         ::testing::Values(LeftState::kRunning, LeftState::kStopped,
                                           LeftState::kCrashed, LeftState::kWithPatternWindow,
                                           LeftState::kWithOrphan, LeftState::kWatching,
                                           LeftState::kStoppedAtCall),
                         [](const ::testing::TestParamInfo<LeftState>& param_info) -> std::string {
                           switch (param_info.param) {
                             case LeftState::kRunning:
                               return "Running";
                             case LeftState::kStopped:
                               return "KwinStopped";
                             case LeftState::kCrashed:
                               return "KwinKilled";
                             case LeftState::kWithPatternWindow:
                               return "WithPatternWindow";
                             case LeftState::kWithOrphan:
                               return "WithOrphan";
                             case LeftState::kWatching:
                               return "WithCallHold";
                             case LeftState::kStoppedAtCall:
                               return "KwinStoppedAtCall";
                           }
                           return "Unknown";
                         });

}  // namespace
}  // namespace trevask::testing
