// The real program on a real headless KWin: Trevask's file is compared byte
// for byte with what the reference encoder makes of the same screen's
// pixels, as the reference client reads them through the same interface.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbus/private_bus.h"
#include "e2e/run_program.h"
#include "fakes/fake_kwin_screenshot.h"
#include "kde/kwin_session.h"
#include "support/jpeg_files.h"
#include "support/poll.h"
#include "support/stopped_process.h"
#include "support/test_pattern.h"
#include "wayland/weston_session.h"

namespace trevask::testing {
namespace {

namespace fs = std::filesystem;
using Changes = std::map<std::string, std::optional<std::string>>;

// The longest Trevask waits for a compositor or a desktop service to answer.
constexpr std::chrono::seconds kBound{10};

const std::vector<std::uint8_t> kOldPicture = {0xFF, 0xD8, 'o', 'l', 'd', 0xFF, 0xD9};

std::string ErrorLines(const std::string& path) { return "Error saving file " + path + "\r\n\r\n"; }

std::vector<std::uint8_t> RgbBytes(const TestPicture& picture) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(picture.pixels.size() * 3);
  for (const Rgb& pixel : picture.pixels)
    rgb.insert(rgb.end(), {pixel.red, pixel.green, pixel.blue});
  return rgb;
}

std::vector<std::uint8_t> Encoded(const TestPicture& picture, int quality) {
  return ReferenceEncode(picture.width, picture.height, RgbBytes(picture), quality);
}

// A run as a program of the session runs: as its user (KWin reads the
// caller's /proc/<pid>/exe, which only processes of the same user may), with
// its variables, and with every other way to a display or a bus taken away.
ProgramOptions InSession(const KwinSession& session, const Changes& changes = {}) {
  ProgramOptions options;
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XDG_RUNTIME_DIR", "TREVASK_CAPTURE",
                           "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK"}) {
    options.environment[name] = std::nullopt;
  }
  for (const auto& [name, value] : session.Environment()) options.environment[name] = value;
  for (const auto& [name, value] : changes) options.environment[name] = value;
  if (::geteuid() == 0) options.user_id = session.UserId();
  options.working_directory = session.ScratchDir();
  options.timeout = std::chrono::seconds(30);
  return options;
}

// A run of the session's copy of the program under test.
ProgramRun Capture(const KwinSession& session, const std::string& path, ProgramOptions options,
                   std::vector<std::string> more = {}) {
  options.arguments = {path};
  options.arguments.insert(options.arguments.end(), more.begin(), more.end());
  return RunProgram(session.RunnablePath(ProgramPath()), options);
}

KwinSessionOptions Screens(int count, int width, int height) {
  KwinSessionOptions options;
  options.output_count = count;
  options.width = width;
  options.height = height;
  options.screenshot_programs = {ProgramPath()};
  return options;
}

// What the reference client's `capture` reads once `shown` holds for it:
// Xwayland's frame reaches the screen a moment after it was drawn.
TestPicture ShownIn(const std::function<ClientCapture()>& capture, const std::string& where,
                    const std::function<bool(const TestPicture&)>& shown) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    const ClientCapture taken = capture();
    if (taken.run.exit_status != 0) {
      throw std::runtime_error("the reference client failed: " + taken.run.errors);
    }
    if (shown(taken.picture)) return taken.picture;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("the pattern did not appear on " + where);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TestPicture ShownOn(const KwinSession& session, const std::string& screen,
                    const std::function<bool(const TestPicture&)>& shown) {
  return ShownIn([&] { return session.CaptureWithClient(screen); }, screen, shown);
}

bool ShowsPatternAt(const TestPicture& shot, const TestPicture& pattern, int left, int top) {
  if (shot.width < left + pattern.width || shot.height < top + pattern.height) return false;
  for (int y = 0; y < pattern.height; ++y) {
    for (int x = 0; x < pattern.width; ++x) {
      if (!(shot.At(left + x, top + y) == pattern.At(x, y))) return false;
    }
  }
  return true;
}

class KwinCaptureTest : public ::testing::Test {
 protected:
  // A file of the session's user, where Trevask may write.
  static std::string PathIn(const KwinSession& session, const std::string& name) {
    return session.ScratchDir() + "/" + name;
  }
};

TEST_F(KwinCaptureTest, OneScreenAtEveryQualityAndNothingElseWritten) {
  KwinSession session(Screens(1, 640, 480));
  const TestPicture pattern = MakeTestPattern(200, 120);
  session.ShowTestPattern(37, 23, pattern.width, pattern.height);
  const TestPicture shown = ShownOn(session, "Virtual-0", [&](const TestPicture& shot) {
    return ShowsPatternAt(shot, pattern, 37, 23);
  });
  for (const int quality : {1, 75, 100}) {
    const std::string path = PathIn(session, "shot-" + std::to_string(quality) + ".jpg");
    const ProgramRun run =
        Capture(session, path, InSession(session), {"-quality", std::to_string(quality)});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(ReadFile(path), Encoded(shown, quality)) << "quality " << quality;
  }
  // No file of KWin's or of a portal's making: only the three pictures.
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(session.ScratchDir())) {
    written.push_back(entry.path().filename().string());
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"shot-1.jpg", "shot-100.jpg", "shot-75.jpg"}));
  EXPECT_FALSE(fs::exists(session.Home() + "/Pictures"));
}

// A scaled screen comes whole, in its device pixels, not shrunk to its size
// on the desktop.
TEST_F(KwinCaptureTest, AScaledScreenComesInItsDevicePixels) {
  KwinSessionOptions options = Screens(1, 320, 240);
  options.scale = 2;
  KwinSession session(options);
  session.ShowTestPattern(0, 0, 64, 48);
  const TestPicture shown = ShownOn(session, "Virtual-0", [](const TestPicture& shot) {
    return shot.At(0, 0) != shot.At(shot.width - 1, shot.height - 1);
  });
  ASSERT_EQ(shown.width, 640);
  ASSERT_EQ(shown.height, 480);
  const std::string path = PathIn(session, "shot.jpg");
  const ProgramRun run = Capture(session, path, InSession(session));
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(ReadFile(path), Encoded(shown, 75));
}

// Plasma's primary screen is the first in KDE's output order, wherever it
// lies on the desktop.
TEST_F(KwinCaptureTest, TwoScreensThePrimaryIsTheFirstInTheOutputOrder) {
  KwinSession session(Screens(2, 320, 240));
  const TestPicture pattern = MakeTestPattern(64, 48);
  // Virtual-1 lies to the right of Virtual-0.
  session.ShowTestPattern(320, 0, pattern.width, pattern.height);
  const TestPicture second = ShownOn(session, "Virtual-1", [&](const TestPicture& shot) {
    return ShowsPatternAt(shot, pattern, 0, 0);
  });
  const TestPicture first = session.CaptureWithClient("Virtual-0").picture;
  ASSERT_NE(Encoded(first, 75), Encoded(second, 75)) << "the screens show the same picture";

  const std::string path = PathIn(session, "shot.jpg");
  ProgramRun run = Capture(session, path, InSession(session));
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(ReadFile(path), Encoded(first, 75));

  session.SetPrimary("Virtual-1");
  run = Capture(session, path, InSession(session));
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(ReadFile(path), Encoded(second, 75));
}

// A chosen screen comes as KWin's CaptureScreen gives it, by its name or its
// number; the whole desktop as KWin's CaptureWorkspace paints it, so the
// places Trevask gives the screens agree with KWin's picture pixel for
// pixel, also where the screens' scales differ. The listing marks Plasma's
// primary, not the screen at (0, 0).
TEST_F(KwinCaptureTest, TwoScreensChosenByNameOrNumberOrAllAndListed) {
  KwinSession session(Screens(2, 320, 240));
  const TestPicture pattern = MakeTestPattern(64, 48);
  // Across the seam between Virtual-0 and Virtual-1, on its right.
  session.ShowTestPattern(300, 20, pattern.width, pattern.height);
  const TestPicture workspace =
      ShownIn([&] { return session.CaptureWorkspaceWithClient(); }, "the workspace",
              [&](const TestPicture& shot) { return ShowsPatternAt(shot, pattern, 300, 20); });
  TestPicture right_part;  // the part of the pattern Virtual-1 shows
  right_part.width = pattern.width - 20;
  right_part.height = pattern.height;
  for (int y = 0; y < pattern.height; ++y) {
    for (int x = 20; x < pattern.width; ++x) right_part.pixels.push_back(pattern.At(x, y));
  }
  const TestPicture second = ShownOn(session, "Virtual-1", [&](const TestPicture& shot) {
    return ShowsPatternAt(shot, right_part, 0, 20);
  });
  ASSERT_EQ(workspace.width, 640);
  ASSERT_EQ(workspace.height, 240);

  struct Case {
    std::vector<std::string> switches;
    const TestPicture& expected;
  };
  const Case cases[] = {
      {{"-monitor", "Virtual-1"}, second},
      {{"-monitor", "2"}, second},
      {{"-all"}, workspace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.switches));
    const std::string path = PathIn(session, "shot.jpg");
    fs::remove(path);
    const ProgramRun run = Capture(session, path, InSession(session), c.switches);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(ReadFile(path), Encoded(c.expected, 75));
  }

  // At a larger scale Virtual-0 keeps its device pixels but covers less of
  // the desktop, and KWin paints the workspace at that scale: Virtual-1
  // comes enlarged, where it was, beside a gap that must come black. At 1.5
  // Virtual-0's logical width (213.3) reaches clients rounded.
  session.SetPrimary("Virtual-1");
  for (const double scale : {2.0, 1.5}) {
    SCOPED_TRACE(scale);
    session.SetScale("Virtual-0", scale);
    const int second_left = static_cast<int>(320 * scale);
    TestPicture mixed =
        ShownIn([&] { return session.CaptureWorkspaceWithClient(); }, "the scaled workspace",
                [&](const TestPicture& shot) { return shot.width == 2 * second_left; });
    ASSERT_EQ(mixed.height, static_cast<int>(240 * scale));
    for (int y = 0; y < mixed.height; ++y) {
      for (int x = 0; x < second_left; ++x) {
        if (x >= 320 || y >= 240) mixed.pixels[static_cast<std::size_t>(y * mixed.width + x)] = {};
      }
    }
    const std::string path = PathIn(session, "mixed.jpg");
    const ProgramRun all = Capture(session, path, InSession(session), {"-all"});
    ASSERT_EQ(all.exit_status, 0) << all.output;
    EXPECT_EQ(ReadFile(path), Encoded(mixed, 75));

    ProgramOptions list = InSession(session);
    list.arguments = {"-monitors"};
    const ProgramRun run = RunProgram(session.RunnablePath(ProgramPath()), list);
    EXPECT_EQ(run.exit_status, 0);
    const std::string second_size =
        std::to_string(second_left) + "x" + std::to_string(mixed.height);
    EXPECT_EQ(run.output, "1 Virtual-0 320x240+0+0 320x240\r\n2 Virtual-1 " + second_size + "+" +
                              std::to_string(second_left) + "+0 320x240 primary\r\n");
  }
}

// However the run was started in the session, it reaches KWin: by
// WAYLAND_DISPLAY; asked for by name, with only the runtime folder to go by;
// from an X display that is Xwayland (as a cron line written for X11 runs),
// with the bus found in the runtime folder. TREVASK_CAPTURE=wayland asks for
// the compositor's screen copy alone, which KWin does not offer: that run
// fails and writes nothing.
TEST_F(KwinCaptureTest, ReachesKwinHoweverTheRunWasStarted) {
  KwinSession session(Screens(1, 320, 240));
  const TestPicture pattern = MakeTestPattern(64, 48);
  session.ShowTestPattern(10, 10, pattern.width, pattern.height);
  const TestPicture shown = ShownOn(session, "Virtual-0", [&](const TestPicture& shot) {
    return ShowsPatternAt(shot, pattern, 10, 10);
  });
  const std::vector<std::uint8_t> expected = Encoded(shown, 75);
  struct Case {
    const char* name;
    Changes changes;
  };
  const Case cases[] = {
      {"WAYLAND_DISPLAY", {{"DISPLAY", std::nullopt}}},
      {"TREVASK_CAPTURE=kwin", {{"WAYLAND_DISPLAY", std::nullopt}, {"TREVASK_CAPTURE", "kwin"}}},
      {"Xwayland's DISPLAY",
       {{"WAYLAND_DISPLAY", std::nullopt}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}},
  };
  for (const Case& c : cases) {
    const std::string path = PathIn(session, "shot.jpg");
    fs::remove(path);
    const ProgramRun run = Capture(session, path, InSession(session, c.changes));
    EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.output;
    EXPECT_EQ(ReadFile(path), expected) << c.name;
  }

  const std::string path = PathIn(session, "screen-copy.jpg");
  const ProgramRun run = Capture(
      session, path,
      InSession(session, {{"WAYLAND_DISPLAY", std::nullopt}, {"TREVASK_CAPTURE", "wayland"}}));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, ErrorLines(path));
  EXPECT_FALSE(fs::exists(path));
}

// The desktop entry that `cmake --install` (and so the package) puts beside
// the program lets KWin answer it, wherever the program was installed.
TEST_F(KwinCaptureTest, TheInstalledProgramIsAnsweredThroughItsInstalledEntry) {
  const TempFolder folder;
  fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::others_read |
                                     fs::perms::others_exec | fs::perms::group_read |
                                     fs::perms::group_exec);
  const std::string prefix = folder / "prefix";
  const std::string install = std::string("'") + TREVASK_CMAKE_COMMAND + "' --install '" +
                              TREVASK_BUILD_DIR + "' --prefix '" + prefix + "' >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  const std::string program = prefix + "/bin/trevask";
  ASSERT_TRUE(fs::exists(prefix + "/share/applications/trevask.desktop"));

  KwinSessionOptions options = Screens(1, 320, 240);
  options.screenshot_programs.clear();  // none but the installed entry
  options.data_dirs = {prefix + "/share"};
  KwinSession session(options);
  const TestPicture shown = session.CaptureWithClient("Virtual-0").picture;
  const std::string path = PathIn(session, "shot.jpg");
  ProgramOptions run_options = InSession(session);
  run_options.arguments = {path};
  const ProgramRun run = RunProgram(program, run_options);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(ReadFile(path), Encoded(shown, 75));
  // The same program anywhere else is refused: the installed entry is the
  // only one KWin knows of it.
  const std::string copy = session.ScratchDir() + "/trevask";
  fs::copy_file(program, copy);
  ASSERT_EQ(::chown(copy.c_str(), session.UserId(), session.UserId()), 0);
  EXPECT_EQ(RunProgram(copy, run_options).exit_status, 1);
}

// A failed capture of `executable` into `folder`, whose files belong to
// `owner`: the error lines, exit status 1, the old picture kept and no new
// file made, within the bound.
// Each run fails with the error lines and status 1, and names on standard
// error every one of the words of `cause`.
void ExpectFailure(const std::string& folder, unsigned owner, const std::string& executable,
                   ProgramOptions options, const std::vector<std::string>& cause = {}) {
  options.capture_errors = true;
  const std::string kept = folder + "/kept.jpg";
  const std::string fresh = folder + "/fresh.jpg";
  WriteFile(kept, kOldPicture);
  ASSERT_EQ(::chown(kept.c_str(), owner, owner), 0);
  for (const std::string& path : {kept, fresh}) {
    options.arguments = {path};
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun run = RunProgram(executable, options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, ErrorLines(path));
    EXPECT_THAT(run.errors, ::testing::StartsWith("trevask: cannot capture the screen: "));
    for (const std::string& words : cause) EXPECT_THAT(run.errors, ::testing::HasSubstr(words));
  }
  EXPECT_EQ(ReadFile(kept), kOldPicture);
  EXPECT_FALSE(fs::exists(fresh));
}

void ExpectFailure(const KwinSession& session, const std::string& executable,
                   const ProgramOptions& options, const std::vector<std::string>& cause = {}) {
  ExpectFailure(session.ScratchDir(), session.UserId(), executable, options, cause);
}

// KWin answers only a program whose desktop entry names it: the same
// program at another path is refused.
TEST_F(KwinCaptureTest, WithoutADesktopEntryKwinRefuses) {
  KwinSession session(Screens(1, 320, 240));
  const std::string copy = session.ScratchDir() + "/trevask";
  fs::copy_file(ProgramPath(), copy);
  ASSERT_EQ(::chown(copy.c_str(), session.UserId(), session.UserId()), 0);
  // The cause names the refusal, the entry that would end it, and where to
  // read more.
  ExpectFailure(session, copy, InSession(session),
                {"KWin refused", "Exec=" + fs::canonical(copy).string(),
                 "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2", "man trevask"});
}

TEST_F(KwinCaptureTest, AStoppedKwinFailsWithinTheBound) {
  KwinSession session(Screens(1, 320, 240));
  ASSERT_TRUE(StopAndWait(session.KwinPid(), std::chrono::seconds(10)));
  ExpectFailure(session, session.RunnablePath(ProgramPath()), InSession(session));
  ASSERT_EQ(::kill(session.KwinPid(), SIGCONT), 0);
  // KWin itself was never the worse for it.
  EXPECT_EQ(session.CaptureWithClient("Virtual-0").run.exit_status, 0);
}

// KWin frozen the moment Trevask's CaptureScreen reaches it: past the
// Wayland handshake, with the call sent and no answer ever coming. The run
// waits out the bound and no more, and leaves the old picture alone.
TEST_F(KwinCaptureTest, AKwinStoppedAtTheCallFailsWithinTheBound) {
  KwinSession session(Screens(1, 320, 240));
  const std::string kept = PathIn(session, "kept.jpg");
  WriteFile(kept, kOldPicture);
  ASSERT_EQ(::chown(kept.c_str(), session.UserId(), session.UserId()), 0);
  // The relay stops KWin at the first CaptureScreen of anyone's: from here
  // on, Trevask's is the only one.
  session.StopKwinAtCall("org.kde.KWin.ScreenShot2", "CaptureScreen");

  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run = Capture(session, kept, InSession(session));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(session.KwinStoppedAtCall()) << "KWin was not stopped at the call: " << run.output;
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, ErrorLines(kept));
  EXPECT_EQ(ReadFile(kept), kOldPicture);
  // Nothing else was left beside it, such as a half-written new picture.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(session.ScratchDir())) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"kept.jpg"});
  // The bound counts from before the call, so the run lasts at least that
  // long, and less than twice that: a second wait of the bound would not.
  // How far under is the machine's to say (starting the program, writing
  // the error, a sanitizer's check at the end), not the program's.
  EXPECT_GE(took, kBound);
  EXPECT_LT(took, 2 * kBound);
  std::cout << "stopped at the call: the run took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";

  ASSERT_EQ(::kill(session.KwinPid(), SIGCONT), 0);
  // KWin itself was never the worse for it.
  EXPECT_EQ(session.CaptureWithClient("Virtual-0").run.exit_status, 0);
}

// What a real KWin cannot be made to do, a stand-in on a bus of the test's
// own does, beside the real compositor's output order: no screenshot
// service at all, a refusal, a pipe closed halfway through the picture.
TEST_F(KwinCaptureTest, AFailingScreenshotServiceFailsTheRun) {
  KwinSession session(Screens(1, 320, 240));
  const PrivateBus bus;
  FakeCaptureAnswer refused;
  refused.kind = FakeCaptureAnswer::Kind::kError;
  refused.error_name = "org.kde.KWin.ScreenShot2.Error.NoAuthorized";
  FakeCaptureAnswer cut_short =
      KwinPicture(5, 320, 240, 320 * 4, std::vector<std::uint8_t>(320 * 4 * 100, 0x80));
  struct Case {
    const char* name;
    std::optional<FakeCaptureAnswer> answer;  // none: no screenshot service
    std::optional<std::string> forced;
  };
  const Case cases[] = {
      {"no service", std::nullopt, std::nullopt},
      {"no service, KWin asked for", std::nullopt, "kwin"},
      {"refused", refused, std::nullopt},
      {"pipe closed early", cut_short, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakeKwinScreenShot> kwin;
    if (c.answer) kwin.emplace(bus.Address(), *c.answer);
    // The test's own bus is its own user's: the run is too.
    ProgramOptions options = InSession(session, {{"WAYLAND_DISPLAY", session.WaylandSocketPath()},
                                                 {"DBUS_SESSION_BUS_ADDRESS", bus.Address()},
                                                 {"TREVASK_CAPTURE", c.forced}});
    options.user_id.reset();
    ExpectFailure(session, session.RunnablePath(ProgramPath()), options);
    if (c.answer) {
      EXPECT_EQ(kwin->Calls().size(), 2U) << "the stand-in was not asked";
    }
  }
}

// A compositor without KDE's output order (weston) names no primary screen:
// KWin's interface, even where the bus has it, is never asked.
TEST_F(KwinCaptureTest, WithoutTheOutputOrderKwinIsNotAsked) {
  WestonSession weston(WestonOptions{.width = 320, .height = 240});
  const PrivateBus bus;
  const FakeKwinScreenShot kwin(bus.Address(),
                                KwinPicture(5, 1, 1, 4, std::vector<std::uint8_t>(4, 0)));
  const TempFolder folder;
  for (const std::optional<std::string>& forced : {std::optional<std::string>(), {"kwin"}}) {
    SCOPED_TRACE(forced.value_or("chosen"));
    ProgramOptions options;
    for (const char* name : {"DISPLAY", "XDG_RUNTIME_DIR", "SWAYSOCK"}) {
      options.environment[name] = std::nullopt;
    }
    options.environment["WAYLAND_DISPLAY"] = weston.SocketPath();
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = bus.Address();
    options.environment["TREVASK_CAPTURE"] = forced;
    ExpectFailure(folder.Path(), ::geteuid(), ProgramPath(), options);
  }
  EXPECT_EQ(kwin.Calls().size(), 0U);
}

// An ordinary window that KWin manages and focuses (this headless KWin has
// no decoration to draw around it): the active window is its own pixels,
// where KWin says it is; a region comes through KWin's own area capture.
TEST_F(KwinCaptureTest, TheActiveWindowAndARegion) {
  KwinSession session(Screens(1, 640, 480));
  const TestPicture pattern = MakeTestPattern(200, 150);
  session.ShowTestPattern(50, 60, pattern.width, pattern.height, "Pattern window");
  ShownIn([&] { return session.CaptureWorkspaceWithClient(); }, "the workspace",
          [&](const TestPicture& shot) { return ShowsPatternAt(shot, pattern, 50, 60); });

  struct Case {
    std::vector<std::string> switches;
    const TestPicture* expected;
  };
  TestPicture corner;  // the pattern's 40x30 at its (10, 20)
  corner.width = 40;
  corner.height = 30;
  for (int y = 20; y < 50; ++y) {
    for (int x = 10; x < 50; ++x) corner.pixels.push_back(pattern.At(x, y));
  }
  const Case cases[] = {
      {{"-window", "active"}, &pattern},
      {{"-region", "200x150+50+60"}, &pattern},
      {{"-region", "40x30+60+80"}, &corner},
      // No pointer device here: the pointer asked for draws nothing.
      {{"-window", "active", "-pointer"}, &pattern},
      {{"-pointer", "-region", "40x30+60+80"}, &corner},
  };
  for (const Case& c : cases) {
    const std::string what = ::testing::PrintToString(c.switches);
    const std::string path = PathIn(session, "shot.jpg");
    std::vector<std::string> switches = {"-quality", "90"};
    switches.insert(switches.end(), c.switches.begin(), c.switches.end());
    ProgramOptions options = InSession(session);
    options.capture_errors = true;
    const ProgramRun run = Capture(session, path, options, switches);
    EXPECT_EQ(run.exit_status, 0) << what << run.errors;
    EXPECT_EQ(ReadFile(path), Encoded(*c.expected, 90)) << what;
  }

  ProgramOptions options = InSession(session);
  options.capture_errors = true;
  // By KWin's id for it, as KWin's own reply names it.
  const ClientCapture active = session.CaptureActiveWindowWithClient();
  ASSERT_EQ(active.run.exit_status, 0) << active.run.errors;
  ASSERT_EQ(active.metadata.count("windowId"), 1U);
  const std::string by_id = PathIn(session, "by-id.jpg");
  const ProgramRun taken = Capture(session, by_id, options,
                                   {"-quality", "90", "-window", active.metadata.at("windowId")});
  EXPECT_EQ(taken.exit_status, 0) << taken.errors;
  EXPECT_EQ(ReadFile(by_id), Encoded(pattern, 90));

  const std::string path = PathIn(session, "kept.jpg");
  WriteFile(path, kOldPicture);
  const std::string nobody = "{00000000-0000-0000-0000-000000000000}";
  const ProgramRun gone = Capture(session, path, options, {"-window", nobody});
  EXPECT_EQ(gone.exit_status, 1);
  EXPECT_EQ(gone.errors,
            "trevask: cannot capture the screen: KWin has no window " + nobody + "\r\n");
  EXPECT_EQ(ReadFile(path), kOldPicture);
}

// One line of -windows: "ID WIDTHxHEIGHT+X+Y TITLE".
struct ListedWindow {
  std::string id;
  std::string geometry;
  std::string title;
};

// What is in the session's runtime folder, where the program makes the
// file of KWin's script.
std::vector<std::string> RuntimeEntries(const KwinSession& session) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(session.RuntimeDir())) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// A -windows run that succeeds and leaves nothing of the script behind: no
// script loaded in KWin, no file beside `runtime` in the runtime folder.
std::vector<ListedWindow> ListWindows(const KwinSession& session,
                                      const std::vector<std::string>& runtime) {
  ProgramOptions options = InSession(session);
  options.capture_errors = true;
  const ProgramRun run = Capture(session, "-windows", options);
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_EQ(session.ScriptObjects(), std::vector<std::string>{});
  EXPECT_EQ(RuntimeEntries(session), runtime);
  std::vector<ListedWindow> windows;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.ends_with('\r')) << line;
    line.erase(line.find_last_not_of('\r') + 1);
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    EXPECT_NE(second, std::string::npos) << line;
    if (second == std::string::npos) continue;
    windows.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                       line.substr(second + 1)});
  }
  return windows;
}

// A window as the test put it, in the desktop's logical pixels.
struct PutWindow {
  int x;
  int y;
  int width;
  int height;
  std::string title;
};

std::string GeometryAt(const PutWindow& window, double scale) {
  const auto scaled = [scale](int value) { return std::to_string(std::lround(value * scale)); };
  return scaled(window.width) + "x" + scaled(window.height) + "+" + scaled(window.x) + "+" +
         scaled(window.y);
}

// -windows lists the ordinary windows KWin shows, bottom first, each where
// KWin itself says its frame is, in the monitors' pixels (a scaled screen's
// device pixels); a minimised window is listed no more. No run leaves a
// script loaded in KWin or a file in the runtime folder. A listed id takes
// KWin's own picture of its window.
TEST_F(KwinCaptureTest, TheShownWindowsAreListedWhereKwinSaysAndTakenByTheirIds) {
  const std::vector<PutWindow> put = {{40, 30, 200, 150, "Pattern window"},
                                      {300, 200, 120, 90, "Second window"}};
  for (const double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    KwinSessionOptions settings = Screens(1, 640, 480);
    settings.scale = scale;
    KwinSession session(settings);
    const std::vector<std::string> runtime = RuntimeEntries(session);
    std::vector<std::size_t> numbers;
    for (const PutWindow& window : put) {
      numbers.push_back(
          session.ShowTestPattern(window.x, window.y, window.width, window.height, window.title));
    }
    if (scale == 1.0) {
      // KWin paints them a frame or two after Xwayland did, and only a
      // painted window's picture is the pattern.
      ShownIn([&] { return session.CaptureWorkspaceWithClient(); }, "the workspace",
              [&](const TestPicture& shot) {
                return std::ranges::all_of(put, [&shot](const PutWindow& window) {
                  return ShowsPatternAt(shot, MakeTestPattern(window.width, window.height),
                                        window.x, window.y);
                });
              });
    }

    const std::vector<ListedWindow> listed = ListWindows(session, runtime);
    ASSERT_EQ(listed.size(), put.size());
    for (std::size_t i = 0; i < put.size(); ++i) {
      EXPECT_EQ(listed[i].title, put[i].title);
      EXPECT_EQ(listed[i].geometry, GeometryAt(put[i], scale));
      const std::map<std::string, std::string> info = session.WindowInfo(listed[i].id);
      ASSERT_FALSE(info.empty()) << listed[i].id;
      EXPECT_EQ(info.at("caption"), put[i].title);
      const PutWindow described{std::stoi(info.at("x")), std::stoi(info.at("y")),
                                std::stoi(info.at("width")), std::stoi(info.at("height")), ""};
      EXPECT_EQ(listed[i].geometry, GeometryAt(described, scale));
    }
    if (scale == 1.0) {
      for (const ListedWindow& window : listed) {
        const ClientCapture reference = session.CaptureWindowWithClient(window.id);
        ASSERT_EQ(reference.run.exit_status, 0) << reference.run.errors;
        const std::string path = PathIn(session, "window.jpg");
        ProgramOptions options = InSession(session);
        options.capture_errors = true;
        const ProgramRun taken = Capture(session, path, options, {"-window", window.id});
        EXPECT_EQ(taken.exit_status, 0) << taken.errors;
        EXPECT_EQ(ReadFile(path), Encoded(reference.picture, 75)) << window.title;
      }
    }

    session.MinimiseTestPattern(numbers[1]);
    ASSERT_TRUE(PollUntil(
        [&] { return session.WindowInfo(listed[1].id).at("minimized") == "true"; }, kBound))
        << "KWin did not minimise it";
    const std::vector<ListedWindow> left = ListWindows(session, runtime);
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0].id, listed[0].id);
  }
}

// KWin frozen the moment the script's run reaches it: the script is
// loaded, its file made, and no answer ever comes. The listing fails at the
// bound with the cause, and has removed the file while KWin is still
// frozen; once KWin goes on, the script is unloaded.
TEST_F(KwinCaptureTest, AKwinStoppedAtTheScriptsRunFailsTheListingWithinTheBound) {
  KwinSession session(Screens(1, 320, 240));
  const std::vector<std::string> runtime = RuntimeEntries(session);
  session.StopKwinAtCall("org.kde.kwin.Script", "run");
  ProgramOptions options = InSession(session);
  options.capture_errors = true;
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run = Capture(session, "-windows", options);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(session.KwinStoppedAtCall()) << "KWin was not stopped at the call: " << run.errors;
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_THAT(run.errors, ::testing::StartsWith("trevask: cannot list the windows: KWin did not "
                                                "run its window list script: run failed: "));
  EXPECT_EQ(RuntimeEntries(session), runtime);
  EXPECT_GE(took, kBound);
  EXPECT_LT(took, 2 * kBound);

  ASSERT_EQ(::kill(session.KwinPid(), SIGCONT), 0);
  EXPECT_TRUE(PollUntil([&] { return session.ScriptObjects().empty(); }, kBound))
      << "the script stayed loaded";
}

}  // namespace
}  // namespace trevask::testing
