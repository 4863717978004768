// Single windows on compositors that copy one by itself (sway 1.12 and labwc
// on wlroots 0.20): the picture is the window's own, the same bytes as the
// reference encoder makes of `grim -T`, whatever covers the window and
// whether or not its workspace is shown; found through sway's IPC, or
// through the standard window list alone (labwc, which has no IPC, and a
// sway whose IPC is out of reach).
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "support/jpeg_files.h"
#include "support/poll.h"
#include "wayland/labwc_session.h"
#include "wayland/request_hold.h"
#include "wayland/sway_session.h"
#include "wayland/wayland_runs.h"

namespace trevask::testing {
namespace {

using ::testing::HasSubstr;

// Two windows of the known picture, the second over part of the first.
constexpr int kCoveredWidth = 300;
constexpr int kCoveredHeight = 200;
constexpr int kOverWidth = 200;
constexpr int kOverHeight = 150;

std::vector<std::uint8_t> Encoded(const GrimPicture& picture, int quality) {
  return ReferenceEncode(picture.width, picture.height, picture.rgb, quality);
}

std::vector<std::uint8_t> KnownPicture(int width, int height, int quality) {
  return ReferenceEncode(width, height, RgbBytes(MakeTestPattern(width, height)), quality);
}

// Whether the screen shows the known picture of that size whole at the
// given place: not where another window covers it.
bool ShowsWhole(const GrimPicture& screen, int left, int top, int width, int height) {
  return ShowsAt(screen, left, top, MakeTestPattern(width, height), width, height);
}

// Waits until the screen shows the second window whole where it was put,
// over part of the first, whose picture is at `covered`: as the windows'
// own pictures are to be compared with what the screen cannot show.
bool WaitUntilCovered(const std::function<GrimPicture()>& screen, std::pair<int, int> covered,
                      std::pair<int, int> over) {
  return PollUntil(
      [&] {
        const GrimPicture shown = screen();
        return ShowsWhole(shown, over.first, over.second, kOverWidth, kOverHeight) &&
               !ShowsWhole(shown, covered.first, covered.second, kCoveredWidth, kCoveredHeight);
      },
      kWindowBound);
}

class WindowCopyTest : public WaylandCaptureTest {
 protected:
  void SetUp() override {
    std::string why_not;
    folder_of_compositors_ = FindWindowCopyCompositors(why_not);
    if (!folder_of_compositors_) GTEST_SKIP() << "No compositor that copies a window: " << why_not;
  }

  SwayOptions Sway() const {
    return {.outputs = 1, .width = 640, .height = 400, .folder = *folder_of_compositors_};
  }

  // A run of the program with the picture written to `path`.
  ProgramRun Shot(const std::string& path, const std::vector<std::string>& switches,
                  const Environment& session, int quality = 90) const {
    std::vector<std::string> arguments = {path, "-quality", std::to_string(quality)};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    ProgramOptions options = Isolated(session);
    options.capture_errors = true;
    return Capture(arguments, options);
  }

  // What a desktop that names its windows only through the standard list
  // gives: each window by its identifier, of no place; each picture the
  // window's own; the focused one as wlroots' list says; an identifier that
  // names no window refused, the old file kept. `program` reaches the
  // compositor as the program must, `clients` as the tests' own clients do.
  void ExpectEachWindowThroughTheList(const Environment& program, const Environment& clients,
                                      const std::function<GrimPicture(const std::string&)>& grim) {
    const std::optional<ListedWindow> covered = WaitForListedWindow(clients, "covered");
    const std::optional<ListedWindow> over = WaitForListedWindow(clients, "over");
    ASSERT_TRUE(covered && over) << "the windows never showed";
    ASSERT_THAT(covered->identifier, ::testing::MatchesRegex("[0-9a-f]{32}"));

    ProgramOptions options = Isolated(program);
    options.capture_errors = true;
    const ProgramRun listing = Capture({"-windows"}, options);
    ASSERT_EQ(listing.exit_status, 0) << listing.errors;
    std::string expected_listing;
    for (const ListedWindow& window : ReadListedWindows(clients)) {
      expected_listing += window.identifier + " - " + window.title + "\r\n";
    }
    EXPECT_EQ(listing.output, expected_listing);
    EXPECT_THAT(listing.output, HasSubstr(covered->identifier + " - covered\r\n"));

    const std::string path = folder_ / "window.jpg";
    const ProgramRun run = Shot(path, {"-window", covered->identifier}, program);
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(ReadFile(path), Encoded(grim(covered->identifier), 90));
    EXPECT_EQ(ReadFile(path), KnownPicture(kCoveredWidth, kCoveredHeight, 90));

    const std::vector<ListedWindow> now = ReadListedWindows(clients);
    const auto focused = std::ranges::find_if(now, &ListedWindow::activated);
    ASSERT_NE(focused, now.end()) << "no window has the focus";
    const ProgramRun active = Shot(path, {"-window", "active"}, program);
    ASSERT_EQ(active.exit_status, 0) << active.errors;
    EXPECT_EQ(ReadFile(path), Encoded(grim(focused->identifier), 90)) << focused->title;

    WriteFile(path, kOldPicture);
    const std::string unknown = "0123456789abcdef0123456789abcdef";
    const ProgramRun refused = Shot(path, {"-window", unknown}, program);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.output, ErrorLines(path));
    EXPECT_EQ(refused.errors,
              "trevask: cannot capture the screen: The Wayland compositor shows no window " +
                  unknown + "\r\n");
    EXPECT_EQ(ReadFile(path), kOldPicture);
  }

  // The two windows on sway, floating, the second over part of the first
  // and focused, once the screen shows them so.
  static void ShowTwoWindows(SwaySession& sway) {
    const std::string client = RunnableCopy(TREVASK_WAYLAND_PATTERN_WINDOW, sway.Folder());
    sway.StartClient(
        {client, std::to_string(kCoveredWidth), std::to_string(kCoveredHeight), "covered", "a"});
    ASSERT_TRUE(sway.WaitForWindow("covered"));
    sway.StartClient(
        {client, std::to_string(kOverWidth), std::to_string(kOverHeight), "over", "b"});
    ASSERT_TRUE(sway.WaitForWindow("over"));
    ASSERT_TRUE(sway.Msg("[title=\"^covered$\"] move position 20 20").ok);
    ASSERT_TRUE(sway.Msg("[title=\"^over$\"] move position 150 100, focus").ok);
    ASSERT_TRUE(WaitUntilCovered([&sway] { return sway.Grim("HEADLESS-1"); }, {20, 20}, {150, 100}))
        << "sway never showed the windows where they were moved";
  }

  std::optional<std::string> folder_of_compositors_;
};

// Sway 1.12 names its windows by its container ids and tells where they
// are; the picture is the window's own all the same: covered in part by
// another, and on a workspace not shown.
TEST_F(WindowCopyTest, SwayCopiesACoveredWindowAndOneOnAWorkspaceNotShown) {
  SwaySession sway(Sway());
  ASSERT_NO_FATAL_FAILURE(ShowTwoWindows(sway));
  const SwayTreeWindow covered = *sway.FindWindow("covered");
  const SwayTreeWindow over = *sway.FindWindow("over");
  ASSERT_TRUE(over.focused);
  const std::string covered_id = std::to_string(covered.id);

  const Environment session = sway.ClientEnvironment();
  ProgramOptions options = Isolated(session);
  const ProgramRun listing = Capture({"-windows"}, options);
  ASSERT_EQ(listing.exit_status, 0);
  EXPECT_EQ(listing.output, covered_id + " 300x200+20+20 covered\r\n" + std::to_string(over.id) +
                                " 200x150+150+100 over\r\n");

  struct Case {
    std::vector<std::string> switches;
    std::string identifier;  // of the window it takes
    int width;
    int height;
  };
  const Case cases[] = {
      {{"-window", covered_id}, covered.identifier, kCoveredWidth, kCoveredHeight},
      {{"-window", covered.identifier}, covered.identifier, kCoveredWidth, kCoveredHeight},
      {{"-window", "active"}, over.identifier, kOverWidth, kOverHeight},
      {{"-window", "active", "-pointer"}, over.identifier, kOverWidth, kOverHeight},
  };
  const std::string path = folder_ / "window.jpg";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.switches));
    const ProgramRun run = Shot(path, c.switches, session);
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(ReadFile(path), Encoded(sway.GrimWindow(c.identifier), 90));
    EXPECT_EQ(ReadFile(path), KnownPicture(c.width, c.height, 90));
  }

  // On a workspace not shown: listed with no place, and taken all the same.
  ASSERT_TRUE(sway.Msg("[title=\"^covered$\"] move to workspace 2").ok);
  ASSERT_TRUE(PollUntil([&] { return !sway.FindWindow("covered")->visible; }, kWindowBound));
  EXPECT_EQ(Capture({"-windows"}, options).output,
            std::to_string(over.id) + " 200x150+150+100 over\r\n" + covered_id + " - covered\r\n");
  const ProgramRun hidden = Shot(path, {"-window", covered_id}, session);
  ASSERT_EQ(hidden.exit_status, 0) << hidden.errors;
  EXPECT_EQ(ReadFile(path), KnownPicture(kCoveredWidth, kCoveredHeight, 90));
}

// The pointer is the compositor's to draw into the window's picture: the
// session asks for it with -pointer only.
TEST_F(WindowCopyTest, AsksForThePointerInTheWindowOnlyWithPointer) {
  SwaySession sway(Sway());
  const std::string client = RunnableCopy(TREVASK_WAYLAND_PATTERN_WINDOW, sway.Folder());
  sway.StartClient({client, "120", "80", "alone", "a"});
  ASSERT_TRUE(sway.WaitForWindow("alone"));
  for (const bool pointer : {false, true}) {
    ProgramOptions options = Isolated(sway.ClientEnvironment());
    options.environment["WAYLAND_DEBUG"] = "client";
    options.capture_errors = true;
    std::vector<std::string> arguments = {folder_ / "window.jpg", "-window", "active"};
    if (pointer) arguments.push_back("-pointer");
    const ProgramRun run = Capture(arguments, options);
    ASSERT_EQ(run.exit_status, 0);
    EXPECT_TRUE(std::regex_search(
        run.errors,
        std::regex(
            R"(-> ext_foreign_toplevel_image_capture_source_manager_v1@\d+\.create_source\()")))
        << "not through the window's own source";
    EXPECT_TRUE(std::regex_search(
        run.errors,
        std::regex(
            R"(-> ext_image_copy_capture_manager_v1@\d+\.create_session\(new id ext_image_copy_capture_session_v1@\d+, ext_image_capture_source_v1@\d+, )" +
            std::string(pointer ? "1" : "0") + R"(\))")))
        << run.errors;
  }
}

// labwc has no IPC: its windows are named only by the standard list.
TEST_F(WindowCopyTest, LabwcNamesAndCopiesEachWindowThroughTheStandardList) {
  LabwcSession labwc(
      {.folder = *folder_of_compositors_, .places = {{"a", {100, 100}}, {"b", {250, 200}}}});
  const std::string client = RunnableCopy(TREVASK_WAYLAND_PATTERN_WINDOW, labwc.Folder());
  labwc.StartClient(
      {client, std::to_string(kCoveredWidth), std::to_string(kCoveredHeight), "covered", "a"});
  ASSERT_TRUE(WaitForListedWindow(labwc.ClientEnvironment(), "covered"));
  labwc.StartClient({client, std::to_string(kOverWidth), std::to_string(kOverHeight), "over", "b"});
  ASSERT_TRUE(WaitForListedWindow(labwc.ClientEnvironment(), "over"));
  // labwc draws no frame around a window that does not ask for one, as
  // these do not: the picture lies where the window is moved.
  ASSERT_TRUE(WaitUntilCovered([&labwc] { return labwc.Grim(); }, {100, 100}, {250, 200}))
      << "labwc never showed the windows where they were moved";
  ExpectEachWindowThroughTheList(
      labwc.ClientEnvironment(), labwc.ClientEnvironment(),
      [&labwc](const std::string& identifier) { return labwc.GrimWindow(identifier); });
}

// A sway whose IPC socket the run cannot find (the display given by its
// path, a runtime folder of its own) is a compositor of the protocols alone.
TEST_F(WindowCopyTest, SwayWithoutItsIpcNamesAndCopiesEachWindowThroughTheStandardList) {
  SwaySession sway(Sway());
  ASSERT_NO_FATAL_FAILURE(ShowTwoWindows(sway));
  const TempFolder empty;
  const Environment without_ipc = {{"WAYLAND_DISPLAY", sway.SocketPath()},
                                   {"XDG_RUNTIME_DIR", empty.Path()}};
  ExpectEachWindowThroughTheList(
      without_ipc, sway.ClientEnvironment(),
      [&sway](const std::string& identifier) { return sway.GrimWindow(identifier); });
}

// A window that closes while its frame is asked for: the compositor stops
// the copy, and the run fails within the bound, naming the window, with the
// old picture kept.
TEST_F(WindowCopyTest, AWindowClosedAsItIsCopiedFails) {
  LabwcSession labwc({.folder = *folder_of_compositors_});
  const std::string client = RunnableCopy(TREVASK_WAYLAND_PATTERN_WINDOW, labwc.Folder());
  const pid_t window = labwc.StartClient({client, "120", "80", "closing", "a"});
  const std::optional<ListedWindow> listed =
      WaitForListedWindow(labwc.ClientEnvironment(), "closing");
  ASSERT_TRUE(listed);
  const std::string path = folder_ / "window.jpg";
  WriteFile(path, kOldPicture);

  WaylandRequestHold hold(folder_ / "relay", labwc.SocketPath(), ".capture(", [&] {
    ::kill(window, SIGTERM);
    const bool closed = PollUntil(
        [&] {
          return std::ranges::none_of(
              ReadListedWindows(labwc.ClientEnvironment()),
              [&](const ListedWindow& now) { return now.identifier == listed->identifier; });
        },
        kWindowBound);
    return closed ? std::string() : std::string("the window never closed");
  });
  ProgramOptions options = Isolated(labwc.ClientEnvironment());
  options.environment["WAYLAND_DISPLAY"] = folder_ / "relay";
  options.environment["WAYLAND_DEBUG"] = "client";
  options.error_fd = hold.TraceFd();
  const ProgramRun run = Capture({path, "-window", listed->identifier}, options);
  hold.ProgramEnded();
  EXPECT_TRUE(hold.ActedWhileHeld()) << hold.Fault();
  EXPECT_EQ(hold.Fault(), "");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, ErrorLines(path));
  EXPECT_THAT(hold.Trace(), HasSubstr("trevask: cannot capture the screen: The Wayland compositor "
                                      "stopped the copy of the window " +
                                      listed->identifier + " (the window may have closed)"));
  EXPECT_EQ(ReadFile(path), kOldPicture);
}

}  // namespace
}  // namespace trevask::testing
