// The GNOME session that the GNOME back-end's tests stand on: it must come
// up with the monitors asked for, let the portal take a picture that shows
// what is on the screen where it is, fail in the ways the failure tests
// need, and leave nothing behind.
#include "gnome/gnome_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gnome/png_picture.h"
#include "support/stopped_process.h"
#include "support/test_pattern.h"

#ifndef TREVASK_GNOME_PORTAL_CLIENT
#error "the build must say where gnome_portal_client is (TREVASK_GNOME_PORTAL_CLIENT)"
#endif

namespace trevask::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;

struct PortalAnswer {
  int exit_status = -1;
  std::optional<int> response;
  std::string path;
  std::string errors;
};

PortalAnswer ParseAnswer(int exit_status, const std::string& output, const std::string& errors) {
  PortalAnswer answer{exit_status, std::nullopt, {}, errors};
  std::istringstream lines(output);
  std::string key;
  while (lines >> key) {
    std::string value;
    std::getline(lines >> std::ws, value);
    if (key == "response") answer.response = std::stoi(value);
    if (key == "path") answer.path = value;
  }
  return answer;
}

// Asks the portal for a picture as the session's user.
PortalAnswer AskPortal(const GnomeSession& session, int timeout_ms = 20000) {
  const SessionRun run = session.Run(
      {TREVASK_GNOME_PORTAL_CLIENT, "screenshot", "--timeout-ms", std::to_string(timeout_ms)},
      milliseconds(timeout_ms + 10000));
  return ParseAnswer(run.timed_out ? -1 : run.exit_status, run.output, run.errors);
}

// Asks the portal as root, the user this test runs as.
PortalAnswer AskPortalAsRoot(const GnomeSession& session) {
  const std::string errors_path = session.Folder() + "/root-errors";
  const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + session.BusAddress() + "' " +
                              TREVASK_GNOME_PORTAL_CLIENT + " screenshot --timeout-ms 10000 2>" +
                              errors_path;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = ::pclose(pipe);
  std::ifstream errors_file(errors_path);
  std::stringstream errors;
  errors << errors_file.rdbuf();
  return ParseAnswer(WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, errors.str());
}

// "X Y WIDTH HEIGHT SCALE PRIMARY CONNECTOR" lines from the oracle.
std::vector<SessionMonitor> ClientMonitors(const GnomeSession& session, const char* mode) {
  const SessionRun run = session.Run({TREVASK_GNOME_PORTAL_CLIENT, mode});
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  std::vector<SessionMonitor> monitors;
  std::istringstream lines(run.output);
  SessionMonitor monitor;
  int primary = 0;
  while (lines >> monitor.x >> monitor.y >> monitor.width >> monitor.height >> monitor.scale >>
         primary >> monitor.connector) {
    monitor.primary = primary != 0;
    monitors.push_back(monitor);
  }
  return monitors;
}

std::vector<std::string> PicturesIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") found.push_back(entry.path().filename());
  }
  return found;
}

// Whether `shot` holds `picture` exactly, with its top-left corner at x,y.
::testing::AssertionResult HoldsPicture(const TestPicture& shot, int x, int y,
                                        const TestPicture& picture) {
  if (x < 0 || y < 0 || x + picture.width > shot.width || y + picture.height > shot.height) {
    return ::testing::AssertionFailure()
           << "a " << picture.width << "x" << picture.height << " picture at " << x << "," << y
           << " does not fit in " << shot.width << "x" << shot.height;
  }
  int wrong = 0;
  std::ostringstream first;
  for (int row = 0; row < picture.height; ++row) {
    for (int column = 0; column < picture.width; ++column) {
      const Rgb want = picture.At(column, row);
      const Rgb got = shot.At(x + column, y + row);
      if (got == want) continue;
      if (wrong++ == 0) {
        first << "first at " << column << "," << row << ": got " << int{got.red} << ","
              << int{got.green} << "," << int{got.blue} << ", want " << int{want.red} << ","
              << int{want.green} << "," << int{want.blue};
      }
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " pixels differ; " << first.str();
}

struct Layout {
  const char* name;
  std::vector<MonitorSize> monitors;
  // Mutter puts the monitors side by side in the order given, tops aligned.
  int desktop_width;
  int desktop_height;
  std::size_t new_primary;  // the monitor made primary, and shown the picture
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class GnomeSessionLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(GnomeSessionLayoutTest, PortalPictureShowsTheScreenAndPrimaryFollows) {
  const Layout& layout = GetParam();
  GnomeSession session(layout.monitors);
  RecordProperty("startup_ms", std::to_string(session.StartupTime().count()));

  const std::vector<SessionMonitor> monitors = session.Monitors();
  ASSERT_EQ(monitors.size(), layout.monitors.size());
  int left = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    SCOPED_TRACE("monitor " + std::to_string(i));
    EXPECT_EQ(monitors[i].connector, "Meta-" + std::to_string(i));
    EXPECT_EQ(monitors[i].x, left);
    EXPECT_EQ(monitors[i].y, 0);
    EXPECT_EQ(monitors[i].width, layout.monitors[i].width);
    EXPECT_EQ(monitors[i].height, layout.monitors[i].height);
    EXPECT_EQ(monitors[i].primary, i == 0);
    left += monitors[i].width;
  }

  session.MakePrimary(layout.new_primary);
  const SessionMonitor& target = monitors[layout.new_primary];
  const std::vector<SessionMonitor> primary = ClientMonitors(session, "primary-monitor");
  ASSERT_EQ(primary.size(), 1u);
  EXPECT_EQ(primary[0].connector, target.connector);
  EXPECT_EQ(primary[0].x, target.x);
  EXPECT_EQ(primary[0].y, target.y);
  EXPECT_EQ(primary[0].width, target.width);
  EXPECT_EQ(primary[0].height, target.height);
  EXPECT_EQ(primary[0].scale, 1.0);

  session.ShowPicture(target.x, target.y, target.width, target.height);
  const PortalAnswer answer = AskPortal(session);
  ASSERT_EQ(answer.exit_status, 0) << answer.errors;
  EXPECT_EQ(answer.response, 0);
  // No Pictures folder in a fresh HOME: the portal saves in HOME itself.
  EXPECT_EQ(std::filesystem::path(answer.path).parent_path(), session.Home());
  const TestPicture shot = ReadPng(answer.path);
  EXPECT_EQ(shot.width, layout.desktop_width);
  EXPECT_EQ(shot.height, layout.desktop_height);
  EXPECT_TRUE(HoldsPicture(shot, target.x, target.y, MakeTestPattern(target.width, target.height)));
}

// One monitor is what the back-end's own tests start with.
INSTANTIATE_TEST_SUITE_P(Layouts, GnomeSessionLayoutTest,
                         ::testing::Values(Layout{
                             "TwoMonitors", {{1280, 720}, {1024, 768}}, 2304, 768, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

// The failures that the back-end's own tests will provoke, one after the
// other in one session, in an order where each leaves the next possible.
TEST(GnomeSessionTest, PortalFailsAsTheBackEndsTestsNeed) {
  struct Failure {
    const char* name;
    void (*provoke)(GnomeSession&);
    bool ask_as_root;
    bool answered;                // false: nothing answers, and the client waits 3 s for it
    int exit_status;              // the client's: 1 D-Bus error, 2 refused, 3 no answer
    std::optional<int> response;  // the portal's Response code, when one came
    const char* error;            // part of the D-Bus error, when one came
    void (*mend)(GnomeSession&);
  };
  const auto nothing = [](GnomeSession&) {};
  const Failure failures[] = {
      // The portal starts on the first call; started beside a stopped
      // shell it never gets ready, and the call itself gets no reply.
      {"shell stopped before the first call",
       [](GnomeSession& s) { ASSERT_TRUE(StopAndWait(s.ShellPid(), std::chrono::seconds(10))); },
       false, false, 1, std::nullopt, "org.freedesktop.DBus.Error.Timeout",
       [](GnomeSession& s) {
         ::kill(s.ShellPid(), SIGCONT);
         // The portal comes up once the shell answers again.
         ASSERT_EQ(AskPortal(s).exit_status, 0);
       }},
      {"a root caller", nothing, true, true, 1, std::nullopt,
       "org.freedesktop.DBus.Error.AccessDenied", nothing},
      {"screenshots not allowed", [](GnomeSession& s) { s.SetScreenshotPermission(false); }, false,
       true, 2, 2, nullptr, [](GnomeSession& s) { s.SetScreenshotPermission(true); }},
      {"a portal without its back-ends",
       [](GnomeSession& s) { s.RestartPortals(/*with_back_ends=*/false); }, false, true, 1,
       std::nullopt, "org.freedesktop.DBus.Error.UnknownMethod",
       [](GnomeSession& s) { s.RestartPortals(/*with_back_ends=*/true); }},
      {"no portal", [](GnomeSession& s) { s.StopPortals(); }, false, true, 1, std::nullopt,
       "org.freedesktop.DBus.Error.ServiceUnknown", nothing},
  };
  GnomeSession session;
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    failure.provoke(session);
    const std::vector<std::string> pictures_before = PicturesIn(session.Home());
    const PortalAnswer answer = failure.ask_as_root
                                    ? AskPortalAsRoot(session)
                                    : AskPortal(session, failure.answered ? 20000 : 3000);
    EXPECT_EQ(answer.exit_status, failure.exit_status) << answer.errors;
    EXPECT_EQ(answer.response, failure.response);
    if (failure.error != nullptr) {
      EXPECT_THAT(answer.errors, HasSubstr(failure.error));
    }
    EXPECT_EQ(PicturesIn(session.Home()), pictures_before);
    failure.mend(session);
    // Pictures the portal saved late (the stopped shell's) are not this
    // harness's business.
    for (const std::string& name : PicturesIn(session.Home())) {
      std::filesystem::remove(session.Home() + "/" + name);
    }
  }
}

TEST(GnomeSessionTest, EndingTheSessionLeavesNothingBehind) {
  std::string folder, runtime_dir, x_lock;
  {
    GnomeSession session;
    folder = session.Folder();
    runtime_dir = session.RuntimeDir();
    x_lock = "/tmp/.X" + session.XDisplay().substr(1) + "-lock";
    // The portal and its back-ends start on demand: have them running too.
    ASSERT_EQ(AskPortal(session).exit_status, 0);
    session.ShowPicture(0, 0, 1280, 720);
    const std::vector<pid_t> running = session.Processes();
    EXPECT_THAT(running, ::testing::Contains(session.ShellPid()));
    EXPECT_GE(running.size(), 8u);  // buses, shell, Xwayland, portals, picture
    EXPECT_TRUE(std::filesystem::exists(x_lock));
    // A stopped shell must not hold up the end.
    ASSERT_TRUE(StopAndWait(session.ShellPid(), std::chrono::seconds(10)));
  }
  EXPECT_THAT(GnomeSession::ProcessesOf(runtime_dir), ::testing::IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(std::filesystem::exists(x_lock));
}

}  // namespace
}  // namespace trevask::testing
