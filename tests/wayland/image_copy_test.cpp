// The real program on a sway that offers the standard image copy protocol
// (ext-image-copy-capture, with output sources) beside wlroots' screen copy:
// the frame must come through the standard one, with the same bytes as the
// reference encoder makes of grim's pixels. Each run's own trace
// (WAYLAND_DEBUG=client) shows which protocol carried it.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "support/jpeg_files.h"
#include "support/stopped_process.h"
#include "wayland/request_hold.h"
#include "wayland/sway_session.h"
#include "wayland/wayland_runs.h"
#include "wayland/weston_session.h"

namespace trevask::testing {
namespace {

using ::testing::HasSubstr;

// Whether every line of standard error is one of libwayland's trace: the
// program itself said nothing.
bool OnlyTrace(const std::string& errors) {
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("[")) return false;
  }
  return true;
}

class ImageCopyTest : public WaylandCaptureTest {
 protected:
  void SetUp() override {
    std::string why_not;
    sway_folder_ = FindImageCopySway(why_not);
    if (!sway_folder_) GTEST_SKIP() << "No sway that offers the image copy protocol: " << why_not;
  }

  SwayOptions Sway(int outputs, int width, int height) const {
    return {.outputs = outputs, .width = width, .height = height, .folder = *sway_folder_};
  }

  // A run with libwayland's trace on standard error.
  static ProgramOptions Traced(const Environment& session) {
    ProgramOptions options = Isolated(session);
    options.environment["WAYLAND_DEBUG"] = "client";
    options.capture_errors = true;
    return options;
  }

  // A run whose request `request` is held on its way to sway until
  // `while_held` has run: the program's trace goes to the hold.
  struct HeldRun {
    ProgramRun run;
    bool acted = false;
    std::string fault;
    std::string trace;
    std::chrono::steady_clock::duration took{};
  };
  HeldRun RunHeld(const SwaySession& sway, const std::string& path, const std::string& request,
                  std::function<std::string()> while_held) {
    WaylandRequestHold hold(folder_ / "relay", sway.SocketPath(), request, std::move(while_held));
    ProgramOptions options = Isolated(sway.ClientEnvironment());
    options.environment["WAYLAND_DISPLAY"] = folder_ / "relay";
    options.environment["WAYLAND_DEBUG"] = "client";
    options.error_fd = hold.TraceFd();
    HeldRun held;
    const auto started = std::chrono::steady_clock::now();
    held.run = Capture({path}, options);
    held.took = std::chrono::steady_clock::now() - started;
    hold.ProgramEnded();
    held.acted = hold.ActedWhileHeld();
    held.fault = hold.Fault();
    held.trace = hold.Trace();
    return held;
  }

  std::optional<std::string> sway_folder_;
};

TEST_F(ImageCopyTest, EveryQualityThroughTheStandardProtocol) {
  SwaySession sway(Sway(1, 320, 200));
  sway.ShowPattern("HEADLESS-1");
  for (const int quality : {1, 75, 100}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    const std::string path = folder_ / ("shot-" + std::to_string(quality) + ".jpg");
    const ProgramRun run =
        Capture({path, "-quality", std::to_string(quality)}, Traced(sway.ClientEnvironment()));
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(OnlyTrace(run.errors)) << run.errors;
    EXPECT_EQ(ProtocolToChoose(run.errors), "image copy");
    EXPECT_EQ(ProtocolThatCopied(run.errors), "image copy");
    EXPECT_EQ(ReadFile(path), Expected(sway, "HEADLESS-1", quality));
  }
}

// The pointer only with -pointer: the session's option says so.
TEST_F(ImageCopyTest, AsksForThePointerOnlyWithPointer) {
  SwaySession sway(Sway(1, 160, 120));
  sway.ShowPattern("HEADLESS-1");
  const std::string path = folder_ / "shot.jpg";
  for (const bool pointer : {false, true}) {
    std::vector<std::string> arguments = {path};
    if (pointer) arguments.push_back("-pointer");
    const ProgramRun run = Capture(arguments, Traced(sway.ClientEnvironment()));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(std::regex_search(
        run.errors,
        std::regex(
            R"(-> ext_image_copy_capture_manager_v1@\d+\.create_session\(new id ext_image_copy_capture_session_v1@\d+, ext_image_capture_source_v1@\d+, )" +
            std::string(pointer ? "1" : "0") + R"(\))")))
        << run.errors;
    EXPECT_EQ(ReadFile(path), Expected(sway, "HEADLESS-1", 75));
  }
}

// A native window of the known picture, which sway floats at its own size
// (and draws no border around, here), by focus or by sway's id: sway 1.11
// offers no capture source for a window (only the window list), so its
// place is read from the output, as much as it covers.
TEST_F(ImageCopyTest, ANativeWindowByFocusOrId) {
  SwaySession sway(Sway(1, 640, 400));
  sway.ShowPattern("HEADLESS-1");
  const std::string client = RunnableCopy(TREVASK_WAYLAND_PATTERN_WINDOW, sway.Folder());
  sway.StartClient({client, "200", "120", "Known picture"});
  ASSERT_TRUE(sway.WaitForWindow("Known picture")) << "the window never showed";
  ProgramOptions options = Traced(sway.ClientEnvironment());
  const ProgramRun listing = Capture({"-windows"}, options);
  ASSERT_EQ(listing.exit_status, 0) << listing.errors;
  std::smatch line;
  ASSERT_TRUE(std::regex_search(listing.output, line,
                                std::regex(R"(^(\d+) 200x120\+\d+\+\d+ Known picture\r\n)")))
      << listing.output;
  const std::vector<std::uint8_t> expected =
      ReferenceEncode(200, 120, RgbBytes(MakeTestPattern(200, 120)), 90);
  const std::string path = folder_ / "window.jpg";
  for (const std::string& which : {std::string("active"), line[1].str()}) {
    SCOPED_TRACE(which);
    const ProgramRun run = Capture({path, "-quality", "90", "-window", which}, options);
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(ProtocolThatCopied(run.errors), "image copy");
    EXPECT_EQ(ReadFile(path), expected);
  }
}

// The frame's buffer is in device pixels before the output's transform;
// the picture is upright, whole at any scale.
TEST_F(ImageCopyTest, ScaledTurnedAndFlippedOutputs) {
  SwaySession sway(Sway(1, 320, 200));
  ExpectEveryShapeWholeAndUpright(
      sway, Traced(sway.ClientEnvironment()),
      [](const ProgramRun& run) { EXPECT_EQ(ProtocolThatCopied(run.errors), "image copy"); });
}

TEST_F(ImageCopyTest, OfTwoOutputsTheOneAtTheOrigin) {
  SwaySession sway(Sway(2, 320, 200));
  struct Case {
    int first_x;   // HEADLESS-1, 320x200
    int second_x;  // HEADLESS-2, 240x160
    const char* primary;
  };
  for (const Case& c : {Case{0, 320, "HEADLESS-1"}, Case{240, 0, "HEADLESS-2"}}) {
    SCOPED_TRACE(c.primary);
    sway.ConfigureOutput("HEADLESS-1", 320, 200, c.first_x, 0);
    sway.ConfigureOutput("HEADLESS-2", 240, 160, c.second_x, 0);
    sway.ShowPattern("HEADLESS-1");
    sway.ShowPattern("HEADLESS-2");
    const std::string path = folder_ / "shot.jpg";
    const ProgramRun run = Capture({path}, Traced(sway.ClientEnvironment()));
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(ProtocolThatCopied(run.errors), "image copy");
    EXPECT_EQ(ReadFile(path), Expected(sway, c.primary, 75));
  }
}

// Each output, and every one in one picture, through the standard protocol.
TEST_F(ImageCopyTest, ChoosesTheOutputOrAll) {
  SwaySession sway(Sway(2, 320, 200));
  ExpectEachChoiceExact(sway, Traced(sway.ClientEnvironment()), [](const ProgramRun& run) {
    EXPECT_EQ(ProtocolThatCopied(run.errors), "image copy");
  });
}

// Each compositor through what it offers: the standard protocol where both
// are offered, wlroots' screen copy where it is the only one (Debian's
// sway), and no picture where there is neither (weston).
TEST_F(ImageCopyTest, TheProtocolFollowsWhatTheCompositorOffers) {
  SwaySession newer(Sway(1, 160, 120));
  newer.ShowPattern("HEADLESS-1");
  SwaySession system(1, 160, 120);
  system.ShowPattern("HEADLESS-1");
  WestonSession weston(WestonOptions{});
  struct Case {
    const char* name;
    Environment environment;
    const char* offered;  // what the program must choose; empty: the system's sway, either
    int exit_status;
  };
  const Case cases[] = {
      {"both offered", newer.ClientEnvironment(), "image copy", 0},
      {"the system's sway", system.ClientEnvironment(), "", 0},
      {"neither offered", weston.ClientEnvironment(), "none", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_ / "shot.jpg";
    const ProgramRun run = Capture({path}, Traced(c.environment));
    EXPECT_EQ(run.exit_status, c.exit_status) << run.errors;
    const std::string chosen = ProtocolToChoose(run.errors);
    if (*c.offered != 0) {
      EXPECT_EQ(chosen, c.offered);
    } else {
      EXPECT_NE(chosen, "none");
    }
    EXPECT_EQ(ProtocolThatCopied(run.errors), chosen);
  }
}

// Sway gets a bigger mode while the program's capture request is on its
// way: the frame fails for its buffer, now too small, and the program tries
// once more with the new size.
TEST_F(ImageCopyTest, AFrameOutgrownByANewModeIsTriedOnceMore) {
  SwaySession sway(Sway(1, 320, 200));
  sway.ShowPattern("HEADLESS-1");
  const std::string path = folder_ / "shot.jpg";
  const HeldRun held = RunHeld(sway, path, ".capture(", [&sway] {
    sway.ConfigureOutput("HEADLESS-1", 400, 240, 0, 0);
    sway.ShowPattern("HEADLESS-1");
    return std::string();
  });
  EXPECT_TRUE(held.acted) << held.fault;
  EXPECT_EQ(held.fault, "");
  ASSERT_EQ(held.run.exit_status, 0) << held.trace;
  EXPECT_THAT(held.trace, HasSubstr(".buffer_size(400, 240)"));
  EXPECT_THAT(held.trace, HasSubstr(".failed(1)"));  // buffer_constraints
  EXPECT_EQ(ProtocolThatCopied(held.trace), "image copy");
  const std::vector<std::uint8_t> written = ReadFile(path);
  EXPECT_EQ(Decode(written).width, 400);
  EXPECT_EQ(written, Expected(sway, "HEADLESS-1", 75));
}

// What the compositor does at the moment of the capture request: the output
// unplugged ends the session; sway stopped answers nothing, and the
// program's own bound ends the run (never the harness's far longer one).
// Either fails the run with its cause, and the old picture stays.
TEST_F(ImageCopyTest, AnOutputGoneOrACompositorStoppedAtTheCaptureFails) {
  SwaySession sway(Sway(2, 160, 120));
  sway.ConfigureOutput("HEADLESS-1", 160, 120, 0, 0);
  sway.ConfigureOutput("HEADLESS-2", 160, 120, 160, 0);
  sway.ShowPattern("HEADLESS-1");
  const std::string path = folder_ / "shot.jpg";
  struct Case {
    const char* name;
    std::function<std::string()> while_held;
    const char* cause;  // on standard error
  };
  const Case cases[] = {
      {"HEADLESS-1 unplugged",
       [&sway] {
         const SwaySession::Reply reply = sway.Msg("output HEADLESS-1 unplug");
         if (!reply.ok) return "sway would not unplug: " + reply.output;
         for (const std::string& name : sway.OutputNames()) {
           if (name == "HEADLESS-1") return std::string("HEADLESS-1 is still there");
         }
         return std::string();
       },
       "stopped the copy of the output"},
      {"sway stopped", StopAction(sway.Pid(), "sway"), "did not answer in time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, kOldPicture);
    const HeldRun held = RunHeld(sway, path, ".capture(", c.while_held);
    ::kill(sway.Pid(), SIGCONT);
    EXPECT_TRUE(held.acted) << held.trace << FileTail(sway.Folder() + "/sway.log", 3000);
    EXPECT_EQ(held.fault, "");
    EXPECT_FALSE(held.run.timed_out);
    EXPECT_EQ(held.run.exit_status, 1);
    EXPECT_EQ(held.run.output, ErrorLines(path));
    EXPECT_THAT(held.trace, HasSubstr("trevask: cannot capture the screen: "));
    EXPECT_THAT(held.trace, HasSubstr(c.cause));
    // In less than twice the program's bound, which a second wait of it
    // would not be; how far under is the machine's to say.
    EXPECT_LT(held.took, std::chrono::seconds(20));
    EXPECT_EQ(ReadFile(path), kOldPicture);
  }
}

}  // namespace
}  // namespace trevask::testing
