// The real program on real compositors: a headless sway (wlroots, screen
// copy) and weston (no way to capture), each started by the test itself.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "support/jpeg_files.h"
#include "support/poll.h"
#include "support/stopped_process.h"
#include "wayland/request_hold.h"
#include "wayland/sway_session.h"
#include "wayland/wayland_runs.h"
#include "wayland/weston_session.h"
#include "x11/screen_pattern.h"
#include "x11/xvfb.h"

namespace trevask::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(WaylandCaptureTest, OneOutputAtEveryQuality) {
  SwaySession sway(1, 320, 200);
  sway.ShowPattern("HEADLESS-1");
  for (const int quality : {1, 75, 100}) {
    const std::string path = folder_ / ("shot-" + std::to_string(quality) + ".jpg");
    ProgramOptions options = Isolated(sway.ClientEnvironment());
    options.capture_errors = true;
    const ProgramRun run = Capture({path, "-quality", std::to_string(quality)}, options);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(ReadFile(path), Expected(sway, "HEADLESS-1", quality)) << "quality " << quality;
  }
}

// The primary output is the one at the layout's (0, 0), whichever it is.
TEST_F(WaylandCaptureTest, TwoOutputsThePrimaryIsTheOneAtTheOrigin) {
  SwaySession sway(2, 320, 200);
  // Both placed: sway moves an output it was given no place for out of the
  // way of those it was.
  sway.ConfigureOutput("HEADLESS-1", 320, 200, 0, 0);
  sway.ConfigureOutput("HEADLESS-2", 240, 160, 320, 0);
  sway.ShowPattern("HEADLESS-1");
  sway.ShowPattern("HEADLESS-2");
  const std::string path = folder_ / "shot.jpg";
  ProgramRun run = Capture({path}, Isolated(sway.ClientEnvironment()));
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(ReadFile(path), Expected(sway, "HEADLESS-1", 75));

  sway.ConfigureOutput("HEADLESS-1", 320, 200, 240, 0);
  sway.ConfigureOutput("HEADLESS-2", 240, 160, 0, 0);
  sway.ShowPattern("HEADLESS-1");
  sway.ShowPattern("HEADLESS-2");
  run = Capture({path}, Isolated(sway.ClientEnvironment()));
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(ReadFile(path), Expected(sway, "HEADLESS-2", 75));
}

TEST_F(WaylandCaptureTest, ChoosesTheOutputOrAll) {
  SwaySession sway(2, 320, 200);
  ExpectEachChoiceExact(sway, Isolated(sway.ClientEnvironment()), [](const ProgramRun&) {});
}

// Outputs of different scales: the whole layout painted at the largest, as
// grim paints it, each output where the layout has it; the one of the
// smaller scale enlarged, each of its pixels repeated.
TEST_F(WaylandCaptureTest, AllAtMixedScalesTakesTheLargest) {
  SwaySession sway(2, 320, 200);
  sway.ConfigureOutput("HEADLESS-1", 320, 200, 0, 0);
  // 240x160 device pixels at scale 2: 120x80 in the layout, at (320, 40).
  sway.ConfigureOutput("HEADLESS-2", 240, 160, 320, 40, 2.0);
  sway.ShowPattern("HEADLESS-1");
  sway.ShowPattern("HEADLESS-2");
  const GrimPicture all = sway.Grim();
  const GrimPicture first = sway.Grim("HEADLESS-1");
  const GrimPicture second = sway.Grim("HEADLESS-2");
  constexpr int kWidth = 880;  // (320 + 120) x 2
  constexpr int kHeight = 400;
  ASSERT_EQ(all.width, kWidth);
  ASSERT_EQ(all.height, kHeight);
  std::vector<std::uint8_t> expected(std::size_t{kWidth} * kHeight * 3, 0);
  const auto put = [&expected](int x, int y, const std::uint8_t* rgb) {
    std::copy_n(rgb, 3, expected.begin() + (static_cast<std::ptrdiff_t>(y) * kWidth + x) * 3);
  };
  for (int y = 0; y < 2 * first.height; ++y) {
    for (int x = 0; x < 2 * first.width; ++x) {
      put(x, y, first.rgb.data() + (static_cast<std::size_t>(y / 2) * first.width + x / 2) * 3);
    }
  }
  for (int y = 0; y < second.height; ++y) {
    for (int x = 0; x < second.width; ++x) {
      put(640 + x, 80 + y,
          second.rgb.data() + (static_cast<std::size_t>(y) * second.width + x) * 3);
    }
  }
  const std::string path = folder_ / "shot.jpg";
  const ProgramRun run = Capture({path, "-all"}, Isolated(sway.ClientEnvironment()));
  ASSERT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadFile(path), ReferenceEncode(kWidth, kHeight, expected, 75));

  // A region of that picture read from both outputs alone, from odd pixels:
  // half a logical pixel of the first output at each edge.
  std::vector<std::uint8_t> part;
  for (int y = 51; y < 51 + 101; ++y) {
    const auto start = expected.begin() + (static_cast<std::ptrdiff_t>(y) * kWidth + 601) * 3;
    part.insert(part.end(), start, start + 77 * 3);
  }
  ProgramOptions traced = Isolated(sway.ClientEnvironment());
  traced.environment["WAYLAND_DEBUG"] = "client";
  traced.capture_errors = true;
  const ProgramRun region = Capture({path, "-region", "77x101+601+51"}, traced);
  ASSERT_EQ(region.exit_status, 0);
  EXPECT_EQ(ReadFile(path), ReferenceEncode(77, 101, part, 75));
  // Each output asked for its part alone, in its logical pixels from its
  // corner: the first (0, 0) to (320, 200) holds x 300 to 320, y 25 to 76;
  // the second, at (320, 40), x 0 to 19, y 0 to 36.
  const std::regex asked(
      R"(capture_output_region\(new id zwlr_screencopy_frame_v1@\d+, 0, wl_output@\d+, (\d+), (\d+), (\d+), (\d+)\))");
  std::vector<std::string> regions;
  for (auto it = std::sregex_iterator(region.errors.begin(), region.errors.end(), asked);
       it != std::sregex_iterator(); ++it) {
    regions.push_back((*it)[3].str() + "x" + (*it)[4].str() + "+" + (*it)[1].str() + "+" +
                      (*it)[2].str());
  }
  EXPECT_EQ(regions, (std::vector<std::string>{"20x51+300+25", "19x36+0+0"})) << region.errors;
  EXPECT_EQ(region.errors.find("capture_output("), std::string::npos);
}

// With no output at (0, 0), the one whose top-left comes first (top to
// bottom, then left to right).
TEST_F(WaylandCaptureTest, WithNoOutputAtTheOriginTheTopmostThenLeftmost) {
  SwaySession sway(2, 320, 200);
  sway.ConfigureOutput("HEADLESS-1", 320, 200, 500, 100);
  sway.ConfigureOutput("HEADLESS-2", 240, 160, 900, 40);
  sway.ShowPattern("HEADLESS-1");
  sway.ShowPattern("HEADLESS-2");
  const std::string path = folder_ / "shot.jpg";
  const ProgramRun run = Capture({path}, Isolated(sway.ClientEnvironment()));
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(ReadFile(path), Expected(sway, "HEADLESS-2", 75));
}

// Scaled, turned and flipped outputs come whole, in device pixels, upright.
TEST_F(WaylandCaptureTest, ScaledTurnedAndFlippedOutputs) {
  SwaySession sway(1, 320, 200);
  ExpectEveryShapeWholeAndUpright(sway, Isolated(sway.ClientEnvironment()),
                                  [](const ProgramRun&) {});
}

// An absolute WAYLAND_DISPLAY, and one that names a socket in the runtime
// folder, reach the same compositor.
TEST_F(WaylandCaptureTest, FindsTheCompositorByPathOrByName) {
  SwaySession sway(1, 160, 120);
  sway.ShowPattern("HEADLESS-1");
  const std::string path = folder_ / "shot.jpg";
  const ProgramRun by_path = Capture({path}, Isolated({{"WAYLAND_DISPLAY", sway.SocketPath()}}));
  EXPECT_EQ(by_path.exit_status, 0) << by_path.output;
  EXPECT_EQ(ReadFile(path), Expected(sway, "HEADLESS-1", 75));
  // TREVASK_CAPTURE=wayland finds the only socket in the runtime folder.
  fs::remove(path);
  const ProgramRun forced = Capture(
      {path}, Isolated({{"XDG_RUNTIME_DIR", sway.RuntimeDir()}, {"TREVASK_CAPTURE", "wayland"}}));
  EXPECT_EQ(forced.exit_status, 0) << forced.output;
  EXPECT_EQ(ReadFile(path), Expected(sway, "HEADLESS-1", 75));
}

// Which display a run reads, when both an X server and a compositor can be
// reached: the environment's order.
TEST_F(WaylandCaptureTest, ChoosesTheBackEndFromTheEnvironment) {
  SwaySession sway(1, 320, 200);
  sway.ShowPattern("HEADLESS-1");
  Xvfb x_server("200x120x24");
  const TestPicture x_pattern = MakeTestPattern(200, 120);
  ShowOnRoot(x_server.Display(), x_pattern);
  const std::vector<std::uint8_t> wayland_picture = Expected(sway, "HEADLESS-1", 75);
  const std::vector<std::uint8_t> x_picture =
      ReferenceEncode(200, 120, AsShownRgb(x_pattern, 8, 8, 8), 75);
  struct Case {
    const char* name;
    Environment environment;
    const std::vector<std::uint8_t>* picture;
  };
  Environment both = sway.ClientEnvironment();
  both["DISPLAY"] = x_server.Display();
  Environment forced_x11 = both;
  forced_x11["TREVASK_CAPTURE"] = "x11";
  Environment forced_wayland = {{"DISPLAY", x_server.Display()},
                                {"XDG_RUNTIME_DIR", sway.RuntimeDir()},
                                {"TREVASK_CAPTURE", "wayland"}};
  const Case cases[] = {
      {"Wayland alone", sway.ClientEnvironment(), &wayland_picture},
      {"X11 alone", {{"DISPLAY", x_server.Display()}}, &x_picture},
      {"both: Wayland first", both, &wayland_picture},
      {"both, X11 asked for", forced_x11, &x_picture},
      {"X11 set, Wayland asked for", forced_wayland, &wayland_picture},
  };
  for (const Case& c : cases) {
    const std::string path = folder_ / "shot.jpg";
    const ProgramRun run = Capture({path}, Isolated(c.environment));
    EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.output;
    EXPECT_EQ(ReadFile(path), *c.picture) << c.name;
  }
}

// Trevask started for an X display that is Xwayland (as a cron line written
// for X11 is) captures through the compositor, never Xwayland's root window.
TEST_F(WaylandCaptureTest, XwaylandDisplayGoesThroughTheCompositor) {
  SwaySession sway(SwayOptions{.outputs = 1, .width = 320, .height = 200, .xwayland = true});
  sway.ShowPattern("HEADLESS-1");
  const std::string display = sway.XDisplay();
  const std::string path = folder_ / "shot.jpg";
  const ProgramRun run =
      Capture({path}, Isolated({{"DISPLAY", display}, {"XDG_RUNTIME_DIR", sway.RuntimeDir()}}));
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(ReadFile(path), Expected(sway, "HEADLESS-1", 75));
}

// Whether the output shows each window titled in `titles` drawn where
// sway's tree has it now: an X window of the known picture as its
// background shows the picture's top-left corner at whatever size sway gave
// it, so once every window shows it there, sway has laid them out and drawn
// them, title bars too, and nothing on the screen changes any more.
bool ShownAsLaidOut(const SwaySession& sway, const std::vector<std::string>& titles,
                    const TestPicture& picture) {
  const GrimPicture shown = sway.Grim("HEADLESS-1");
  return std::ranges::all_of(titles, [&](const std::string& title) {
    const std::optional<SwayTreeWindow> window = sway.FindWindow(title);
    return window && ShowsAt(shown, window->x + window->content_x, window->y + window->content_y,
                             picture, window->content_width, window->content_height);
  });
}

// Two X windows tiled side by side on one 320x200 output: sway's IPC socket
// tells where each one is, its title bar and border included, and which has
// the focus. Found through SWAYSOCK, or without it in the runtime folder, as
// a cron job must. The windows show a still picture, so that two captures
// of the same place can be compared.
TEST_F(WaylandCaptureTest, SwayTellsWhereItsWindowsAre) {
  SwaySession sway(SwayOptions{.outputs = 1, .width = 320, .height = 200, .xwayland = true});
  sway.ShowPattern("HEADLESS-1");
  sway.XDisplay();
  const std::string client = RunnableCopy(TREVASK_X_PATTERN_WINDOW, sway.Folder());
  for (const char* title : {"first", "second"}) {
    sway.StartClient({client, "0", "0", "320", "200", title});
    ASSERT_TRUE(sway.WaitForWindow(title)) << title << " never showed";
  }
  // A title bar for the second one, and the focus.
  ASSERT_TRUE(sway.Msg("[title=\"second\"] focus, border normal").ok);
  const TestPicture picture = MakeTestPattern(320, 200);
  ASSERT_TRUE(PollUntil(
      [&] {
        const std::optional<SwayTreeWindow> second = sway.FindWindow("second");
        return second && second->focused && second->title_bar_height > 0 &&
               ShownAsLaidOut(sway, {"first", "second"}, picture);
      },
      kWindowBound))
      << "sway never showed the windows as its tree has them";
  const Environment by_variable = {{"WAYLAND_DISPLAY", sway.SocketPath()},
                                   {"SWAYSOCK", sway.IpcSocketPath()}};
  for (const Environment& environment : {sway.ClientEnvironment(), by_variable}) {
    ProgramOptions options = Isolated(environment);
    options.capture_errors = true;
    const ProgramRun listing = Capture({"-windows"}, options);
    EXPECT_EQ(listing.exit_status, 0) << listing.errors;
    EXPECT_THAT(listing.output, ::testing::MatchesRegex("([0-9]+) 160x200\\+0\\+0 first\r\n"
                                                        "([0-9]+) 160x200\\+160\\+0 second\r\n"))
        << listing.errors;
    const std::string first = listing.output.substr(0, listing.output.find(' '));

    const auto same_picture = [&](const std::vector<std::string>& window,
                                  const std::string& region) {
      const std::string path = folder_ / "window.jpg";
      const std::string expected = folder_ / "region.jpg";
      std::vector<std::string> arguments = {path};
      arguments.insert(arguments.end(), window.begin(), window.end());
      const ProgramRun run = Capture(arguments, options);
      EXPECT_EQ(run.exit_status, 0) << run.errors;
      EXPECT_EQ(Capture({expected, "-region", region}, options).exit_status, 0);
      EXPECT_EQ(ReadFile(path), ReadFile(expected)) << window.back();
    };
    same_picture({"-window", "active"}, "160x200+160+0");
    same_picture({"-window", first}, "160x200+0+0");

    const std::string path = folder_ / "shot.jpg";
    WriteFile(path, kOldPicture);
    const ProgramRun gone = Capture({path, "-window", "999999"}, options);
    EXPECT_EQ(gone.exit_status, 1);
    EXPECT_EQ(gone.errors, "trevask: cannot capture the screen: Sway shows no window 999999\r\n");
    EXPECT_EQ(ReadFile(path), kOldPicture);
  }
}

// The compositor draws the pointer into its own copies when asked to, and
// only then: the request carries the flag (a headless sway, with no pointer
// device, shows no pointer to see).
TEST_F(WaylandCaptureTest, AsksTheCompositorForThePointerOnlyWithPointer) {
  SwaySession sway(1, 160, 120);
  sway.ShowPattern("HEADLESS-1");
  const std::string path = folder_ / "shot.jpg";
  for (const bool pointer : {false, true}) {
    ProgramOptions options = Isolated(sway.ClientEnvironment());
    options.environment["WAYLAND_DEBUG"] = "client";
    options.capture_errors = true;
    std::vector<std::string> arguments = {path};
    if (pointer) arguments.push_back("-pointer");
    const ProgramRun run = Capture(arguments, options);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(std::regex_search(
        run.errors,
        std::regex(
            R"(-> zwlr_screencopy_manager_v1@\d+\.capture_output\(new id zwlr_screencopy_frame_v1@\d+, )" +
            std::string(pointer ? "1" : "0") + ", wl_output@")))
        << run.errors;
    EXPECT_EQ(ReadFile(path), Expected(sway, "HEADLESS-1", 75));
  }
}

// Without the compositor's socket, or told to read X11, Xwayland's root
// window (which holds only black) is never read: the error lines, and the
// disk as it was.
TEST_F(WaylandCaptureTest, XwaylandWithoutTheCompositorIsAFailureNotABlackPicture) {
  SwaySession sway(SwayOptions{.outputs = 1, .width = 320, .height = 200, .xwayland = true});
  const std::string display = sway.XDisplay();
  const std::string empty_runtime = folder_ / "runtime";
  fs::create_directory(empty_runtime);
  const Environment cases[] = {
      {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", empty_runtime}},
      {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", sway.RuntimeDir()}, {"TREVASK_CAPTURE", "x11"}},
  };
  for (const Environment& environment : cases) {
    const std::string kept = folder_ / "kept.jpg";
    const std::string fresh = folder_ / "fresh.jpg";
    WriteFile(kept, kOldPicture);
    for (const std::string& path : {kept, fresh}) {
      const ProgramRun run = Capture({path}, Isolated(environment));
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.output, ErrorLines(path));
    }
    EXPECT_EQ(ReadFile(kept), kOldPicture);
    EXPECT_FALSE(fs::exists(fresh));
  }
}

TEST_F(WaylandCaptureTest, NoCompositorOrNoWayToCaptureIsAFailure) {
  WestonSession weston(WestonOptions{});
  const std::string path = folder_ / "shot.jpg";
  struct Case {
    Environment environment;
    const char* cause;  // what standard error says
  };
  const Case cases[] = {
      {{{"WAYLAND_DISPLAY", folder_ / "no-such-socket"}},
       "Cannot connect to the Wayland compositor"},
      {weston.ClientEnvironment(), "offers no screen copy protocol"},
      {{{"TREVASK_CAPTURE", "portal-of-doom"}}, "TREVASK_CAPTURE=portal-of-doom names no way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    WriteFile(path, kOldPicture);
    ProgramOptions options = Isolated(c.environment);
    options.capture_errors = true;
    const ProgramRun run = Capture({path}, options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, ErrorLines(path));
    EXPECT_THAT(run.errors, ::testing::StartsWith("trevask: cannot capture the screen: "));
    EXPECT_THAT(run.errors, ::testing::HasSubstr(c.cause));
    EXPECT_EQ(ReadFile(path), kOldPicture);
  }
}

// A compositor that stops answering fails the capture by the program's own
// bound (its cause says so; the harness's far longer one never ends it),
// and the old picture stays: stopped before the run, or at the moment the
// program asks it to copy the output into the buffer, when it holds a frame
// of the program's to fill. That request is held on its way until sway is
// stopped, so sway cannot have answered it first.
TEST_F(WaylandCaptureTest, AStoppedCompositorFailsWithinTheBound) {
  SwaySession sway(1, 160, 120);
  sway.ShowPattern("HEADLESS-1");
  const std::string path = folder_ / "shot.jpg";
  for (const bool at_the_copy : {false, true}) {
    SCOPED_TRACE(at_the_copy ? "stopped at the copy request" : "stopped before the run");
    WriteFile(path, kOldPicture);
    ProgramOptions options = Isolated(sway.ClientEnvironment());
    std::optional<WaylandRequestHold> hold;
    if (at_the_copy) {
      hold.emplace(folder_ / "relay", sway.SocketPath(), sway.Pid(), ".copy(");
      options.environment["WAYLAND_DISPLAY"] = folder_ / "relay";
      options.environment["WAYLAND_DEBUG"] = "client";
      options.error_fd = hold->TraceFd();
    } else {
      ASSERT_TRUE(StopAndWait(sway.Pid(), std::chrono::seconds(10)));
      options.capture_errors = true;
    }
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun run = Capture({path}, options);
    const auto took = std::chrono::steady_clock::now() - started;
    std::string errors = run.errors;
    if (hold) {
      hold->ProgramEnded();
      EXPECT_TRUE(hold->ActedWhileHeld()) << hold->Trace();
      EXPECT_EQ(hold->Fault(), "");
      errors = hold->Trace();
    }
    ::kill(sway.Pid(), SIGCONT);
    hold.reset();
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, ErrorLines(path));
    EXPECT_THAT(errors, ::testing::HasSubstr("trevask: cannot capture the screen: The Wayland "
                                             "compositor did not answer in time"));
    // In less than twice that bound, which a second wait of it would not be.
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(ReadFile(path), kOldPicture);
  }
}

}  // namespace
}  // namespace trevask::testing
