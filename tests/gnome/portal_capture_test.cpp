// The real program on a real headless GNOME Shell, through the real desktop
// portal: its file must be what the reference encoder makes of the chosen
// monitor's part of the portal's own picture (taken by the tests' own portal
// client), or of all of it with what no monitor covers black, the portal's
// file must be gone, and every failure must end with the error lines within
// the bound, the old file kept. Each test starts its own session; the cases
// of a test share it, in the order they are listed.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "gnome/gnome_session.h"
#include "gnome/png_picture.h"
#include "support/jpeg_files.h"
#include "support/stopped_process.h"
#include "support/test_pattern.h"

#ifndef TREVASK_GNOME_PORTAL_CLIENT
#error "the build must say where gnome_portal_client is (TREVASK_GNOME_PORTAL_CLIENT)"
#endif

namespace trevask::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Environment = std::map<std::string, std::optional<std::string>>;

const std::vector<std::uint8_t> kOldPicture = {0xFF, 0xD8, 'o', 'l', 'd', 0xFF, 0xD9};

std::string ErrorLines(const std::string& path) { return "Error saving file " + path + "\r\n\r\n"; }

// A folder the session's user writes Trevask's files into.
std::string OutputFolder(const GnomeSession& session) {
  const std::string folder = session.Folder() + "/out";
  if (!fs::exists(folder)) {
    fs::create_directory(folder);
    if (::chown(folder.c_str(), session.UserId(), session.UserId()) != 0) {
      throw std::runtime_error("cannot hand " + folder + " to the session's user");
    }
  }
  return folder;
}

// Runs Trevask as the session's user (the portal refuses root) with
// `environment` and nothing else that could lead it to a display or a bus.
ProgramRun Capture(const GnomeSession& session, const std::vector<std::string>& arguments,
                   const Environment& environment) {
  ProgramOptions options;
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR",
                           "DBUS_SESSION_BUS_ADDRESS", "TREVASK_CAPTURE"}) {
    options.environment[name] = std::nullopt;
  }
  for (const auto& [name, value] : environment) options.environment[name] = value;
  options.arguments = arguments;
  options.capture_errors = true;
  options.user_id = session.UserId();
  options.working_directory = OutputFolder(session);
  options.timeout = seconds(100);
  return RunProgram(ProgramPath(), options);
}

Environment With(Environment environment, const Environment& more) {
  for (const auto& [name, value] : more) environment[name] = value;
  return environment;
}

// The portal's picture of the whole desktop, as the tests' own client gets
// it; its file is removed.
TestPicture PortalPicture(const GnomeSession& session) {
  const SessionRun run = session.Run({TREVASK_GNOME_PORTAL_CLIENT, "screenshot"});
  std::istringstream lines(run.output);
  std::string line;
  std::string path;
  while (std::getline(lines, line)) {
    if (line.starts_with("path ")) path = line.substr(5);
  }
  if (run.exit_status != 0 || path.empty()) {
    throw std::runtime_error("the portal client got no picture: " + run.output + run.errors);
  }
  TestPicture picture = ReadPng(path);
  fs::remove(path);
  return picture;
}

struct Rectangle {
  int x, y, width, height;
};

std::vector<std::uint8_t> RgbOf(const TestPicture& picture, const Rectangle& part) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(part.width) * part.height * 3);
  // Plain arrays, with no call per pixel: the sanitizer build runs this
  // unoptimised over millions of pixels.
  std::uint8_t* to = rgb.data();
  for (int y = part.y; y < part.y + part.height; ++y) {
    const Rgb* from =
        picture.pixels.data() + static_cast<std::ptrdiff_t>(y) * picture.width + part.x;
    for (int x = 0; x < part.width; ++x, to += 3) {
      to[0] = from[x].red;
      to[1] = from[x].green;
      to[2] = from[x].blue;
    }
  }
  return rgb;
}

// Whether `shot` holds `picture` exactly, with its top-left corner at x,y.
::testing::AssertionResult HoldsPicture(const TestPicture& shot, int x, int y,
                                        const TestPicture& picture) {
  if (x + picture.width > shot.width || y + picture.height > shot.height) {
    return ::testing::AssertionFailure() << "does not fit";
  }
  static_assert(sizeof(Rgb) == 3, "rows compared as bytes");
  for (int row = 0; row < picture.height; ++row) {
    const Rgb* got = shot.pixels.data() + static_cast<std::ptrdiff_t>(y + row) * shot.width + x;
    const Rgb* want = picture.pixels.data() + static_cast<std::ptrdiff_t>(row) * picture.width;
    if (std::memcmp(got, want, sizeof(Rgb) * static_cast<std::size_t>(picture.width)) == 0)
      continue;
    for (int column = 0; column < picture.width; ++column) {
      if (!(got[column] == want[column])) {
        return ::testing::AssertionFailure() << "differs first at " << column << "," << row;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Every PNG file anywhere under the session's HOME, where the portal saves.
std::vector<std::string> PicturesAtHome(const GnomeSession& session) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(
           session.Home(), fs::directory_options::skip_permission_denied)) {
    if (entry.path().extension() == ".png") found.push_back(entry.path());
  }
  return found;
}

// Trevask's file at `quality` equals the reference encoder's of `part` of
// the portal's picture, and the portal's file for Trevask is gone.
void ExpectPrimaryCaptured(const GnomeSession& session, const Environment& environment,
                           const Rectangle& part, int quality = 75) {
  const std::string path = OutputFolder(session) + "/shot.jpg";
  const ProgramRun run = Capture(session, {path, "-quality", std::to_string(quality)}, environment);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "");
  EXPECT_THAT(PicturesAtHome(session), ::testing::IsEmpty());
  const TestPicture shown = PortalPicture(session);
  ASSERT_GE(shown.width, part.x + part.width);
  ASSERT_GE(shown.height, part.y + part.height);
  EXPECT_EQ(ReadFile(path), ReferenceEncode(part.width, part.height, RgbOf(shown, part), quality));
}

// One monitor, reached every way a user reaches it: asked for, from GNOME's
// Wayland display (which offers no screen copy), and from cron lines that
// name only a display, Wayland's or Xwayland's, and find the compositor and
// the session bus in the runtime folder.
TEST(GnomePortalCaptureTest, OneMonitorEveryWayItIsReached) {
  GnomeSession session({{1280, 720}});
  session.ShowPicture(0, 0, 1280, 720);
  ASSERT_TRUE(HoldsPicture(PortalPicture(session), 0, 0, MakeTestPattern(1280, 720)));
  const Environment desktop = session.Environment();
  struct Case {
    const char* name;
    Environment environment;
    int quality;
  };
  const Case cases[] = {
      {"asked for, quality 75", With(desktop, {{"TREVASK_CAPTURE", "portal"}}), 75},
      {"asked for, quality 1", With(desktop, {{"TREVASK_CAPTURE", "portal"}}), 1},
      {"asked for, quality 100", With(desktop, {{"TREVASK_CAPTURE", "portal"}}), 100},
      {"the session's own environment", desktop, 75},
      // A cron line gives no bus address: the runtime folder (which cron
      // does not give either, but is the user's /run/user/<uid> in a real
      // session) holds the compositor's socket and the bus. Xwayland wants
      // Mutter's cookie.
      {"a cron line naming GNOME's Wayland display",
       {{"WAYLAND_DISPLAY", session.WaylandDisplay()}, {"XDG_RUNTIME_DIR", session.RuntimeDir()}},
       75},
      {"a cron line naming Xwayland's display",
       {{"DISPLAY", session.XDisplay()},
        {"XAUTHORITY", session.XAuthority()},
        {"XDG_RUNTIME_DIR", session.RuntimeDir()}},
       75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectPrimaryCaptured(session, c.environment, {0, 0, 1280, 720}, c.quality);
  }
}

// Two monitors (the second 2560x1440), the primary switched, scaled, moved,
// in Mutter's physical layout and then its logical one. Each step gives the
// primary monitor's rectangle in the portal's picture: physical layouts are
// in device pixels already; the logical layout is painted whole at its
// largest scale, so a monitor of scale 1 beside one of scale 2 comes at
// twice its size, as the shell shows it.
TEST(GnomePortalCaptureTest, TwoMonitorsThePrimaryWhereverItIs) {
  GnomeSession session({{1280, 720}, {2560, 1440}});
  struct Step {
    const char* name;
    bool logical;
    std::vector<MonitorSetting> monitors;
    Rectangle shown;     // where the known picture goes, in the layout's pixels
    bool shown_exactly;  // unscaled, so that the portal's picture holds it
    int picture_width;
    int picture_height;
    Rectangle primary;  // in the picture's pixels
  };
  const Step steps[] = {
      {"physical, the first primary",
       false,
       {{0, 0, 1, true}, {1280, 0, 1, false}},
       {0, 0, 1280, 720},
       true,
       3840,
       1440,
       {0, 0, 1280, 720}},
      {"physical, the second primary at scale 2",
       false,
       {{0, 0, 1, false}, {1280, 0, 2, true}},
       {1280, 0, 2560, 1440},
       true,
       3840,
       1440,
       {1280, 0, 2560, 1440}},
      {"physical, the first primary on the right",
       false,
       {{2560, 0, 1, true}, {0, 0, 1, false}},
       {2560, 0, 1280, 720},
       true,
       3840,
       1440,
       {2560, 0, 1280, 720}},
      {"logical, the first primary beside one at scale 2",
       true,
       {{0, 0, 1, true}, {1280, 0, 2, false}},
       {0, 0, 1280, 720},
       false,
       5120,
       1440,
       {0, 0, 2560, 1440}},
      {"logical, the second primary at scale 2",
       true,
       {{0, 0, 1, false}, {1280, 0, 2, true}},
       {1280, 0, 1280, 720},
       false,
       5120,
       1440,
       {2560, 0, 2560, 1440}},
      {"logical, both at scale 1.25",
       true,
       {{0, 0, 1.25, true}, {1024, 0, 1.25, false}},
       {0, 0, 1024, 576},
       false,
       3840,
       1440,
       {0, 0, 1280, 720}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    session.Configure(step.monitors, step.logical);
    ASSERT_EQ(session.LogicalLayout(), step.logical);
    session.ShowPicture(step.shown.x, step.shown.y, step.shown.width, step.shown.height);
    const TestPicture shown = PortalPicture(session);
    ASSERT_EQ(shown.width, step.picture_width);
    ASSERT_EQ(shown.height, step.picture_height);
    if (step.shown_exactly) {
      EXPECT_TRUE(HoldsPicture(shown, step.primary.x, step.primary.y,
                               MakeTestPattern(step.primary.width, step.primary.height)));
    }
    ExpectPrimaryCaptured(session, session.Environment(), step.primary);
  }
}

// Two monitors side by side, the second (1024x768) primary and showing the
// known picture, the first (1280x720) leaving a strip below it that no
// monitor covers. One monitor by its connector's name is that monitor's
// part of the shell's picture; -all is the whole picture with the strip
// black; -monitors lists both, by position, the primary marked.
TEST(GnomePortalCaptureTest, ChoosingTheMonitor) {
  GnomeSession session({{1280, 720}, {1024, 768}});
  session.Configure({{0, 0, 1, false}, {1280, 0, 1, true}});
  // Covering the primary covers the top bar and its clock, so the whole
  // desktop stays as it is between Trevask's picture and the tests' own.
  session.ShowPicture(1280, 0, 1024, 768);
  const std::vector<SessionMonitor> monitors = session.Monitors();
  ASSERT_EQ(monitors.size(), 2U);
  const std::string& second = monitors[1].connector;
  ASSERT_TRUE(HoldsPicture(PortalPicture(session), 1280, 0, MakeTestPattern(1024, 768)));

  const auto whole_with_strip_black = [](TestPicture shown) {
    for (int y = 720; y < shown.height; ++y) {
      for (int x = 0; x < 1280; ++x)
        shown.pixels[static_cast<std::size_t>(y * shown.width + x)] = {};
    }
    return shown;
  };
  struct Case {
    std::vector<std::string> choice;
    Rectangle part;  // of the shell's picture, 2304x768
    bool strip_black;
  };
  const Case cases[] = {
      {{"-monitor", second}, {1280, 0, 1024, 768}, false},
      {{"-all"}, {0, 0, 2304, 768}, true},
  };
  const std::string path = OutputFolder(session) + "/shot.jpg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice.front());
    std::vector<std::string> arguments = {path};
    arguments.insert(arguments.end(), c.choice.begin(), c.choice.end());
    const ProgramRun run = Capture(session, arguments, session.Environment());
    ASSERT_EQ(run.exit_status, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_THAT(PicturesAtHome(session), ::testing::IsEmpty());
    TestPicture shown = PortalPicture(session);
    ASSERT_EQ(shown.width, 2304);
    ASSERT_EQ(shown.height, 768);
    if (c.strip_black) shown = whole_with_strip_black(shown);
    EXPECT_EQ(ReadFile(path),
              ReferenceEncode(c.part.width, c.part.height, RgbOf(shown, c.part), 75));
  }

  const ProgramRun listed = Capture(session, {"-monitors"}, session.Environment());
  EXPECT_EQ(listed.exit_status, 0) << listed.errors;
  EXPECT_EQ(listed.output, "1 " + monitors[0].connector + " 1280x720+0+0 1280x720\r\n2 " + second +
                               " 1024x768+1280+0 1024x768 primary\r\n");
  EXPECT_EQ(listed.errors, "");
}

// Every refusal, each after the last in one session: the error lines, exit
// status 1, the old file as it was, no new file at the given path, and no
// picture left in the user's folders. The tests' own client shows that each
// case is the refusal it is named for.
TEST(GnomePortalCaptureTest, EachRefusalKeepsTheOldFile) {
  GnomeSession session({{1280, 720}});
  const Environment portal = With(session.Environment(), {{"TREVASK_CAPTURE", "portal"}});
  const std::string no_bus = "unix:path=" + session.Folder() + "/no-bus";
  struct Case {
    const char* name;
    void (*provoke)(GnomeSession&);
    Environment environment;
    std::vector<std::string> client;  // what the client is asked, and says
    const char* client_says;
    std::vector<std::string> cause;  // words Trevask's own line on standard error holds
  };
  const Case cases[] = {
      {"a portal with no Screenshot",
       [](GnomeSession& s) { s.RestartPortals(/*with_back_ends=*/false); },
       portal,
       {"screenshot"},
       "UnknownMethod: No such interface",
       {"Screenshot"}},
      {"screenshots not allowed",
       [](GnomeSession& s) {
         s.RestartPortals(/*with_back_ends=*/true);
         s.SetScreenshotPermission(false);
       },
       portal,
       {"screenshot"},
       "response 2",
       {"refused", "permission", "man trevask"}},
      {"no session bus",
       [](GnomeSession& s) { s.SetScreenshotPermission(true); },
       With(portal, {{"DBUS_SESSION_BUS_ADDRESS", no_bus}}),
       {"--address", no_bus, "monitors"},
       "cannot connect",
       {"Cannot connect to the session bus", no_bus}},
      // The session's private system bus has neither Mutter nor a portal.
      {"a bus without GNOME's display configuration",
       [](GnomeSession&) {},
       With(portal, {{"DBUS_SESSION_BUS_ADDRESS", session.SystemBusAddress()}}),
       {"--address", session.SystemBusAddress(), "monitors"},
       "ServiceUnknown",
       {"display configuration", "org.gnome.Mutter.DisplayConfig", "ServiceUnknown"}},
      {"no portal",
       [](GnomeSession& s) { s.StopPortals(); },
       portal,
       {"screenshot"},
       "ServiceUnknown",
       {"portal"}},
  };
  const std::string kept = OutputFolder(session) + "/kept.jpg";
  const std::string fresh = OutputFolder(session) + "/fresh.jpg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.provoke(session);
    WriteFile(kept, kOldPicture);
    for (const std::string& path : {kept, fresh}) {
      const ProgramRun run = Capture(session, {path}, c.environment);
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.output, ErrorLines(path));
      EXPECT_THAT(run.errors, ::testing::StartsWith("trevask: cannot capture the screen: "));
      for (const std::string& words : c.cause) {
        EXPECT_THAT(run.errors, ::testing::HasSubstr(words));
      }
    }
    EXPECT_EQ(ReadFile(kept), kOldPicture);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_THAT(PicturesAtHome(session), ::testing::IsEmpty());
    std::vector<std::string> client = {TREVASK_GNOME_PORTAL_CLIENT};
    client.insert(client.end(), c.client.begin(), c.client.end());
    const SessionRun said = session.Run(client);
    EXPECT_NE(said.exit_status, 0);
    EXPECT_THAT(said.output + said.errors, ::testing::HasSubstr(c.client_says));
  }
}

// A shell that stops answering fails the run with the error lines, and
// leaves the old picture alone.
ProgramRun RunAgainstAFrozenShell(GnomeSession& session, const std::string& kept) {
  WriteFile(kept, kOldPicture);
  const ProgramRun run =
      Capture(session, {kept}, With(session.Environment(), {{"TREVASK_CAPTURE", "portal"}}));
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, ErrorLines(kept));
  EXPECT_EQ(ReadFile(kept), kOldPicture);
  return run;
}

// Stopped before the run, the shell never answers Trevask's first call,
// which waits its 10 s.
// The focused window through Mutter's screen cast: the full-screen picture
// window, its own pixels exactly. What GNOME does not give is refused with
// its cause: a list of windows, an id, the pointer on a picture of the
// screen, where the screen cast would show its indicator.
TEST(GnomePortalCaptureTest, TheFocusedWindowThroughTheScreenCast) {
  GnomeSession session({{640, 400}});
  session.ShowPicture(0, 0, 640, 400);
  ASSERT_TRUE(HoldsPicture(PortalPicture(session), 0, 0, MakeTestPattern(640, 400)));
  const Environment desktop = session.Environment();
  const std::string path = OutputFolder(session) + "/window.jpg";
  const std::vector<std::uint8_t> expected =
      ReferenceEncode(640, 400, RgbOf(MakeTestPattern(640, 400), {0, 0, 640, 400}), 90);
  for (const bool pointer : {false, true}) {
    SCOPED_TRACE(pointer ? "with the pointer (no pointer device here)" : "without the pointer");
    std::vector<std::string> arguments = {path, "-quality", "90", "-window", "active"};
    if (pointer) arguments.push_back("-pointer");
    const ProgramRun run = Capture(session, arguments, desktop);
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(ReadFile(path), expected);
  }

  WriteFile(path, kOldPicture);
  struct Refusal {
    std::vector<std::string> arguments;
    std::string errors;
  };
  // Each cause follows what was tried before the portal, in one line.
  const std::string tried =
      "The Wayland compositor offers no screen copy protocol and KWin's screenshot interface is "
      "not on the session bus; the desktop portal, the last way left, failed: ";
  const Refusal refusals[] = {
      {{"-windows"},
       "trevask: cannot list the windows: " + tried +
           "GNOME Shell lists its windows to no other program: -window active takes the focused "
           "one\r\n"},
      {{path, "-window", "0x1c00003"},
       "trevask: cannot capture the screen: " + tried +
           "GNOME tells no other program its windows' ids: -window active takes the focused "
           "one\r\n"},
      {{path, "-pointer"},
       "trevask: cannot capture the screen: " + tried +
           "GNOME draws the pointer only into a screen cast, whose pictures of the screen hold "
           "the Shell's recording indicator: -pointer works with -window active here\r\n"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.arguments.back());
    const ProgramRun run = Capture(session, refusal.arguments, desktop);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors, refusal.errors);
    EXPECT_EQ(ReadFile(path), kOldPicture);
  }
}

TEST(GnomePortalCaptureTest, AShellStoppedBeforeTheRunFailsWithinTheBound) {
  GnomeSession session({{1280, 720}});
  const std::string kept = OutputFolder(session) + "/kept.jpg";
  ASSERT_TRUE(StopAndWait(session.ShellPid(), seconds(10)));
  const auto started = std::chrono::steady_clock::now();
  RunAgainstAFrozenShell(session, kept);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(::kill(session.ShellPid(), SIGCONT), 0);
  // Under twice the bound: a second wait of it would not be. How far under
  // is the machine's to say, not the program's.
  EXPECT_LT(took, 2 * seconds(10));
}

// Stopped with the portal's request for the picture on its way to it (held
// until the shell is stopped, so it cannot have answered): the portal never
// answers, and Trevask waits the 60 s a person may need to allow
// screenshots, no more.
TEST(GnomePortalCaptureTest, AShellStoppedAtThePortalsCallFailsWithinTheBound) {
  GnomeSession session({{1280, 720}});
  const std::string kept = OutputFolder(session) + "/kept.jpg";
  // The portal's services are running, as after any first call.
  PortalPicture(session);
  session.StopShellAtCall("org.gnome.Shell.Screenshot", "Screenshot");
  const auto started = std::chrono::steady_clock::now();
  RunAgainstAFrozenShell(session, kept);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(session.ShellStoppedAtCall());
  EXPECT_GE(took, seconds(60));
  EXPECT_LT(took, 2 * seconds(60));
  EXPECT_THAT(PicturesAtHome(session), ::testing::IsEmpty());
}

}  // namespace
}  // namespace trevask::testing
