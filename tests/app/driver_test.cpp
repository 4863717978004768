/*
 * Runs the whole program against FakePlatform, which records the steps taken as text events and
 * keeps what was written to standard output (console) and standard error (errors). A test sets the
 * arguments and the steps or writes that must fail, runs once or more through
 * RunWithLastChanceHandler, then compares status, events and text. The expected event lists are
 * put together from the phases of a run: capture and save, clean-up, error lines. Order is part of
 * what is checked, so a step moved in the driver changes these lists even when the saved picture
 * stays the same.
 */
#include "app/driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "app/last_chance.h"
#include "fakes/fake_platform.h"

namespace trevask {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

// What `shot.jpg -quality 90` does when nothing fails, in order. UpTo cuts this list at a failing
// step, so the texts must match the fake's events exactly, quality and size included.
const std::vector<std::string> kCaptureAndSave = {
    "create bitmap", "create jpeg",     "get dc",       "copy screen",  "bitmap takes 64x48",
    "quality 90",    "progressive off", "assign 64x48", "save shot.jpg"};
// Not simply the reverse of the taking: the dc, taken last, goes first, but the bitmap is freed
// before the JPEG object although it was created before it.
const std::vector<std::string> kCleanUp = {"release dc", "destroy dc", "free bitmap", "free jpeg"};
// The two lines are two separate writes, so they make two events, while console.written holds them
// joined.
const std::vector<std::string> kErrorLines = {"write Error saving file shot.jpg\r\n", "write \r\n"};

// Joins the lists in the order given, so an expected run reads as its phases.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The events up to and including `step`.
std::vector<std::string> UpTo(const std::vector<std::string>& events, const std::string& step) {
  // The first match counts. A step that is not there gives the whole list back, since `at + 1`
  // would then run past the end; comparisons with a shorter expected list then fail and show all
  // the events.
  const auto at = std::find(events.begin(), events.end(), step);
  return {events.begin(), at == events.end() ? at : at + 1};
}

// GoogleTest builds a new fixture for each test, so no events or failures carry over from one test
// to the next.
class DriverTest : public ::testing::Test {
 protected:
  // Going through the last-chance handler lets a test see the status and report of an exception
  // that leaves the driver, instead of the exception itself.
  int Run() { return RunWithLastChanceHandler(platform_); }
  FakePlatform platform_;
};

TEST_F(DriverTest, NoArgumentsPrintsUsageAndTakesNothing) {
  EXPECT_EQ(Run(), 0);
  // Each usage line is one write and so one event; a clock reading or a resource taken would raise
  // the count.
  EXPECT_EQ(platform_.events.size(), 8U);  // the eight usage lines, nothing else
  EXPECT_THAT(platform_.console.written, ::testing::StartsWith("\r\nOlbern Trevask 1.00\r\n"));
}

TEST_F(DriverTest, BadQualityPrintsUsageTakesNothingAndFails) {
  // -adddate is there to show that the clock is left alone once the quality 0 has been refused.
  platform_.arguments = {"shot.jpg", "-quality", "0", "-adddate"};
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(platform_.events.size(), 8U);  // no clock, no resource, no file
  EXPECT_THAT(platform_.console.written, ::testing::EndsWith("-quality 95\r\n\r\n"));
}

TEST_F(DriverTest, SuccessTakesAndGivesBackInOrderAndPrintsNothing) {
  platform_.arguments = {"shot.jpg", "-quality", "90"};
  EXPECT_EQ(Run(), 0);
  EXPECT_THAT(platform_.events, ElementsAreArray(Concat({kCaptureAndSave, kCleanUp})));
  EXPECT_EQ(platform_.console.written, "");
  EXPECT_EQ(platform_.errors.written, "");
}

// "-": the picture to standard output, no clock read for -adddate, and the
// error lines on standard error, where no reader of the picture sees them.
TEST_F(DriverTest, DashSavesToStandardOutputAndSaysEverythingElseOnStandardError) {
  platform_.arguments = {"-", "-adddate"};
  EXPECT_EQ(Run(), 0);
  // The step has a text of its own, with no file name, so it cannot be confused with a save to a
  // file called "-".
  EXPECT_THAT(platform_.events, ::testing::Contains("save to standard output"));
  EXPECT_THAT(platform_.events, ::testing::Not(::testing::Contains("read clock")));

  FakePlatform failing;
  failing.arguments = {"-"};
  failing.failing_steps = {"copy screen"};
  EXPECT_EQ(RunWithLastChanceHandler(failing), 1);
  // Standard output belongs to the picture here, so even the two "Error saving file" lines move to
  // standard error, ahead of the cause.
  EXPECT_EQ(failing.console.written, "");
  EXPECT_EQ(
      failing.errors.written,
      "Error saving file -\r\n\r\ntrevask: cannot capture the screen: Not enough storage\r\n");
}

// -delay: the file is checked, then the wait, then the capture; a path that
// cannot be written fails before the wait. Standard output needs no check.
TEST_F(DriverTest, DelayChecksTheFileThenWaitsThenCaptures) {
  platform_.arguments = {"shot.jpg", "-delay", "1.5"};
  EXPECT_EQ(Run(), 0);
  // 1.5 seconds become 1500 ms. The dc is taken before the wait, but the screen is copied only
  // after it, so the picture shows the screen as it is when the delay ends.
  EXPECT_EQ(UpTo(platform_.events, "copy screen"),
            (std::vector<std::string>{"create bitmap", "create jpeg", "get dc", "check shot.jpg",
                                      "wait 1500 ms", "copy screen"}));

  // The hour's delay would show as "wait 3600000 ms"; its absence proves that the failed check
  // ended the run first. The cause is given as a failure to save, although no picture was taken
  // yet.
  FakePlatform unwritable;
  unwritable.arguments = {"shot.jpg", "-delay", "3600"};
  unwritable.failing_steps = {"check shot.jpg"};
  EXPECT_EQ(RunWithLastChanceHandler(unwritable), 1);
  EXPECT_THAT(unwritable.events, ::testing::Not(::testing::Contains("wait 3600000 ms")));
  EXPECT_EQ(unwritable.console.written, "Error saving file shot.jpg\r\n\r\n");
  EXPECT_EQ(unwritable.errors.written, "trevask: cannot save the picture: Not enough storage\r\n");

  // 0.25 seconds become 250 ms, and no check event stands between "get dc" and the wait.
  FakePlatform piped;
  piped.arguments = {"-", "-delay", "0.25"};
  EXPECT_EQ(RunWithLastChanceHandler(piped), 0);
  EXPECT_EQ(UpTo(piped.events, "copy screen"),
            (std::vector<std::string>{"create bitmap", "create jpeg", "get dc", "wait 250 ms",
                                      "copy screen"}));
}

TEST_F(DriverTest, DefaultQualityIs75AndNoClockIsRead) {
  platform_.arguments = {"shot.jpg"};
  EXPECT_EQ(Run(), 0);
  EXPECT_THAT(platform_.events, ::testing::Contains("quality 75"));
  EXPECT_THAT(platform_.events, ::testing::Not(::testing::Contains("read clock")));
}

TEST_F(DriverTest, AddDateReadsTheClockOnceBeforeAnyResource) {
  // The switch given twice must still read the clock once. The date goes between the name and its
  // extension, and the folder is kept: "shots/desk.jpg" becomes "shots/desk - 2024-03-05,
  // 09.07.jpg".
  platform_.arguments = {"shots/desk.jpg", "-adddate", "-adddate"};
  EXPECT_EQ(Run(), 0);
  // Stops the test here when there are too few events, because the next lines index the vector.
  ASSERT_GE(platform_.events.size(), 2U);
  EXPECT_EQ(platform_.events[0], "read clock");
  EXPECT_EQ(platform_.events[1], "create bitmap");
  EXPECT_EQ(std::count(platform_.events.begin(), platform_.events.end(), "read clock"), 1);
  EXPECT_THAT(platform_.events, ::testing::Contains("save shots/desk - 2024-03-05, 09.07.jpg"));
}

TEST_F(DriverTest, ErrorLineNamesTheDatedPath) {
  platform_.arguments = {"desk.jpg", "-adddate"};
  // The failing step has to be named with the dated path, as that is the text of the save event;
  // "save desk.jpg" would match nothing and the run would succeed.
  platform_.failing_steps = {"save desk - 2024-03-05, 09.07.jpg"};
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(platform_.console.written, "Error saving file desk - 2024-03-05, 09.07.jpg\r\n\r\n");
}

// Whatever fails inside the protected region: everything is given back, in
// order, before the first byte of the error lines, and no later step runs.
// Then standard error says what failed, and the error's own words.
struct RegionStep {
  // The event that fails, which is also the point where the expected list is cut.
  const char* step;
  // The words between "trevask: " and the error's own message.
  const char* what_failed;
};

class DriverRegionFailureTest : public ::testing::TestWithParam<RegionStep> {};

TEST_P(DriverRegionFailureTest, GivesBackThenPrintsTheErrorLinesThenTheCause) {
  FakePlatform platform;
  platform.arguments = {"shot.jpg", "-quality", "90"};
  platform.failing_steps = {GetParam().step};
  std::string output_before_cause;
  // Runs when standard error is written and keeps what standard output held by then. If that
  // equals the final text, both error lines came before the cause; if the hook never ran, the
  // empty string fails the comparison.
  platform.errors.on_write = [&](std::string_view) {
    output_before_cause = platform.console.written;
  };
  EXPECT_EQ(RunWithLastChanceHandler(platform), 1);
  // For "quality 90" this is the first six events, the four clean-up steps and the two writes.
  // "release dc" is not in kCaptureAndSave, so UpTo gives that list whole, and the clean-up is
  // still expected to run to its end.
  EXPECT_THAT(
      platform.events,
      ElementsAreArray(Concat({UpTo(kCaptureAndSave, GetParam().step), kCleanUp, kErrorLines})));
  EXPECT_EQ(platform.console.written, "Error saving file shot.jpg\r\n\r\n");
  EXPECT_EQ(output_before_cause, platform.console.written);
  EXPECT_EQ(platform.errors.written,
            std::string("trevask: ") + GetParam().what_failed + ": Not enough storage\r\n");
}

// Handing the picture to the bitmap still counts as capturing; from the quality setting on, a
// failure counts as one of saving. The steps that create the objects are left out because they
// fail outside the region, as DriverOutOfMemoryTest shows.
INSTANTIATE_TEST_SUITE_P(EveryStep, DriverRegionFailureTest,
                         ::testing::Values(RegionStep{"copy screen", "cannot capture the screen"},
                                           RegionStep{"bitmap takes 64x48",
                                                      "cannot capture the screen"},
                                           RegionStep{"quality 90", "cannot save the picture"},
                                           RegionStep{"progressive off", "cannot save the picture"},
                                           RegionStep{"assign 64x48", "cannot save the picture"},
                                           RegionStep{"save shot.jpg", "cannot save the picture"},
                                           RegionStep{"release dc", "cannot release the screen"}));

class DriverMonitorTest : public DriverTest {
 protected:
  void SetUp() override {
    // B is given first but lies to the right of A, so a listing that numbers A as 1 has ordered
    // them itself. Together they span 70x40 pixels, with parts that neither covers.
    platform_.monitors = {
        {.name = "B",
         .place = {40, 0, 30, 20},
         .picture_width = 30,
         .picture_height = 20,
         .primary = true},
        {.name = "A", .place = {0, 10, 40, 30}, .picture_width = 40, .picture_height = 30}};
    // The second window reaches to (80, 55), so only 10x5 of it lies within the 70x40 desktop.
    // That part is on neither monitor: the cut is made to the desktop's bounds, not to the
    // monitors.
    platform_.windows = {{.id = "0x1", .place = {30, 5, 20, 10}, .title = "Editor"},
                         {.id = "0x2", .place = {60, 35, 20, 20}, .title = "Over the edge"}};
  }
};

TEST_F(DriverMonitorTest, WindowListingPrintsTheShownPartsAndTakesNoPicture) {
  platform_.arguments = {"-windows"};
  EXPECT_EQ(Run(), 0);
  // The writes come last: the dc is already given back when the first line is printed.
  EXPECT_THAT(platform_.events, ElementsAre("get dc", "list monitors", "list windows", "release dc",
                                            "destroy dc", "write 0x1 20x10+30+5 Editor\r\n",
                                            "write 0x2 10x5+60+35 Over the edge\r\n"));
  platform_.failing_steps = {"list windows"};
  // The second run uses the same platform, so the first run's listing must go before the check for
  // empty output means anything.
  platform_.console.written.clear();
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(platform_.console.written, "");
  EXPECT_EQ(platform_.errors.written, "trevask: cannot list the windows: Not enough storage\r\n");
}

TEST_F(DriverMonitorTest, ListingPrintsTheMonitorsAndTakesNoPicture) {
  platform_.arguments = {"-monitors"};
  EXPECT_EQ(Run(), 0);
  // The place on the desktop comes first, then the size of the monitor's picture.
  EXPECT_THAT(platform_.events, ElementsAre("get dc", "list monitors", "release dc", "destroy dc",
                                            "write 1 A 40x30+0+10 40x30\r\n",
                                            "write 2 B 30x20+40+0 30x20 primary\r\n"));
  EXPECT_EQ(platform_.errors.written, "");
}

TEST_F(DriverMonitorTest, ListingThatFailsSaysWhyAndPrintsNothing) {
  platform_.arguments = {"-monitors"};
  platform_.failing_steps = {"list monitors"};
  EXPECT_EQ(Run(), 1);
  // The dc is given back after the failure too. No "Error saving file" lines follow, as a listing
  // has no file to save.
  EXPECT_THAT(platform_.events, ElementsAre("get dc", "list monitors", "release dc", "destroy dc"));
  EXPECT_EQ(platform_.console.written, "");
  EXPECT_EQ(platform_.errors.written, "trevask: cannot list the monitors: Not enough storage\r\n");
}

TEST_F(DriverMonitorTest, EachChoiceCopiesWhatItNames) {
  struct Case {
    std::vector<std::string> switches;
    std::vector<std::string> copy;  // the steps between taking the dc and the bitmap's picture
    // The size the bitmap must be given, as in "bitmap takes 10x5".
    const char* size;
  };
  // -all after -monitor 1 takes the whole desktop, 40 + 30 wide and 10 + 30 high. Window 0x2 is
  // copied only in its shown part, 10x5.
  const Case cases[] = {
      {{}, {"copy screen"}, "64x48"},
      {{"-monitor", "1"}, {"list monitors", "copy monitor A"}, "40x30"},
      {{"-monitor", "B"}, {"list monitors", "copy monitor B"}, "30x20"},
      {{"-monitor", "1", "-all"}, {"list monitors", "copy desktop"}, "70x40"},
      {{"-window", "0x2"},
       {"list monitors", "find window 0x2", "copy window 0x2 10x5+60+35"},
       "10x5"},
      // The back-end asks its system for the pointer first; this one draws
      // it into its copies, so there is nothing more to look up.
      {{"-pointer"}, {"include pointer", "copy screen"}, "64x48"},
  };
  for (const Case& c : cases) {
    // A new platform for each case, so that the events compared are those of one run.
    FakePlatform platform;
    platform.monitors = platform_.monitors;
    platform.windows = platform_.windows;
    platform.arguments = {"shot.jpg"};
    platform.arguments.insert(platform.arguments.end(), c.switches.begin(), c.switches.end());
    EXPECT_EQ(RunWithLastChanceHandler(platform), 0);
    std::vector<std::string> expected = {"create bitmap", "create jpeg", "get dc"};
    expected.insert(expected.end(), c.copy.begin(), c.copy.end());
    expected.push_back(std::string("bitmap takes ") + c.size);
    // Cut at the expected size: if the bitmap took another one, UpTo would return all the events
    // and the comparison would fail.
    EXPECT_EQ(UpTo(platform.events, expected.back()), expected)
        << ::testing::PrintToString(c.switches);
  }
}

TEST_F(DriverMonitorTest, AMonitorThatIsNotThereFailsTheCaptureAndNamesThoseThere) {
  platform_.arguments = {"shot.jpg", "-monitor", "3"};
  EXPECT_EQ(Run(), 1);
  // The prefix covers the copies of screen, monitor, desktop and window alike.
  EXPECT_THAT(platform_.events, ::testing::Not(::testing::Contains(::testing::StartsWith("copy"))));
  EXPECT_EQ(platform_.console.written, "Error saving file shot.jpg\r\n\r\n");
  EXPECT_EQ(platform_.errors.written,
            "trevask: cannot capture the screen: There is no monitor 3: the monitors are 1 A, "
            "2 B\r\n");
}

// Standard error is for people: when it cannot be written, the run ends as
// it would have, with the same lines and status.
TEST_F(DriverTest, AStandardErrorThatCannotBeWrittenChangesNothing) {
  platform_.arguments = {"shot.jpg"};
  platform_.failing_steps = {"copy screen"};
  // Only the first write fails. Standard error staying empty therefore also shows that the cause
  // is not tried a second time.
  platform_.errors.failing_writes = 1;
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(platform_.console.written, "Error saving file shot.jpg\r\n\r\n");
  EXPECT_EQ(platform_.errors.written, "");
}

// A picture in a pixel format nothing can convert fails the capture before
// the bitmap or any file is given it.
TEST_F(DriverTest, UnconvertiblePixelFormatFailsTheCapture) {
  platform_.arguments = {"shot.jpg", "-quality", "90"};
  // Eight bits per pixel, split 3-3-2 among red, green and blue. The copy itself succeeds, so the
  // events stop after "copy screen" and before "bitmap takes 64x48".
  platform_.screen_format =
      PixelFormat{.bits_per_pixel = 8, .red_mask = 0xE0, .green_mask = 0x1C, .blue_mask = 0x03};
  EXPECT_EQ(Run(), 1);
  EXPECT_THAT(
      platform_.events,
      ElementsAreArray(Concat({UpTo(kCaptureAndSave, "copy screen"), kCleanUp, kErrorLines})));
}

// The picture may still be coming in while it is encoded: when the save
// fails because the capture did, the capture's failure is the one given,
// as it was when the capture ended before the save began.
TEST_F(DriverTest, ACaptureThatFailsDuringTheSaveIsTheCause) {
  platform_.arguments = {"shot.jpg", "-quality", "90"};
  platform_.failing_steps = {"save shot.jpg"};
  // Set beside a failing save, whose own message would be "Not enough storage"; the cause printed
  // must be this one instead.
  platform_.capture_failure = [] {
    throw EScreenUnavailable("The X server did not answer in time");
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(platform_.console.written, "Error saving file shot.jpg\r\n\r\n");
  EXPECT_EQ(platform_.errors.written,
            "trevask: cannot capture the screen: The X server did not answer in time\r\n");
  // The bitmap had already taken the picture and the save had begun, so the capture's failure came
  // to light only afterwards.
  EXPECT_THAT(platform_.events, ElementsAreArray(Concat({kCaptureAndSave, kCleanUp, kErrorLines})));
}

TEST_F(DriverTest, OutOfMemoryInsideTheRegionGivesTheErrorLines) {
  platform_.arguments = {"shot.jpg"};
  platform_.failing_steps = {"save shot.jpg"};
  // Replaces the error the fake raises by default. std::bad_alloc must be caught inside the region
  // like the platform's own errors, and is reported as "Out of memory".
  platform_.raise = [] { throw std::bad_alloc(); };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(platform_.console.written, "Error saving file shot.jpg\r\n\r\n");
  EXPECT_EQ(platform_.errors.written, "trevask: cannot save the picture: Out of memory\r\n");
}

TEST_F(DriverTest, ErrorInTheCleanUpAfterSuccessGivesTheErrorLines) {
  platform_.arguments = {"shot.jpg", "-quality", "90"};
  // The picture is already saved when this fails, yet the run still counts as failed.
  platform_.failing_steps = {"release dc"};
  EXPECT_EQ(Run(), 1);
  // The bitmap and the JPEG object are still freed.
  EXPECT_THAT(platform_.events, ElementsAreArray(Concat({kCaptureAndSave, kCleanUp, kErrorLines})));
}

TEST_F(DriverTest, ErrorInTheCleanUpAfterAFailureGivesTheErrorLinesOnce) {
  platform_.arguments = {"shot.jpg"};
  // The second failure comes while the first is being cleaned up after; it must not print the
  // lines again or replace the status.
  platform_.failing_steps = {"copy screen", "release dc"};
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(platform_.console.written, "Error saving file shot.jpg\r\n\r\n");
}

TEST_F(DriverTest, FailedWriteInTheUsageScreenEndsInTheLastChanceReport) {
  // The first usage line fails, and the one failure is then used up, so the report can be written
  // to the same console.
  platform_.console.failing_writes = 1;
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(platform_.console.written,
            "Exception EInOutError in module Trevask.exe at 00001234.\nBroken pipe.\r\n");
}

TEST_F(DriverTest, FailedWriteInTheErrorLinesEndsInTheLastChanceReport) {
  platform_.arguments = {"shot.jpg"};
  platform_.failing_steps = {"copy screen"};
  platform_.console.failing_writes = 1;
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(platform_.console.written,
            "Exception EInOutError in module Trevask.exe at 00001234.\nBroken pipe.\r\n");
  // The cause is now the failed write, not the failed capture that led to it.
  EXPECT_EQ(platform_.errors.written, "trevask: cannot write to standard output: Broken pipe\r\n");
  // Everything was given back before the error lines were tried, so their failure leaves nothing
  // held.
  EXPECT_THAT(UpTo(platform_.events, "free jpeg"),
              ElementsAreArray(Concat({UpTo(kCaptureAndSave, "copy screen"), kCleanUp})));
}

TEST_F(DriverTest, ConsoleThatNeverWritesStillEndsTheRunWithFailure) {
  // Enough failures to stop the last-chance report as well; the status is then the only sign left
  // on standard output's side.
  platform_.console.failing_writes = 1000;
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(platform_.console.written, "");
}

class DriverOutOfMemoryTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DriverOutOfMemoryTest, OutsideTheRegionEndsInTheLastChanceReport) {
  FakePlatform platform;
  // -adddate is needed for "read clock" to happen at all, since one of the parameters makes that
  // step fail.
  platform.arguments = {"shot.jpg", "-adddate"};
  platform.failing_steps = {GetParam()};
  platform.raise = [] { throw std::bad_alloc(); };
  EXPECT_EQ(RunWithLastChanceHandler(platform), 1);
  // The address is checked only for its form, eight hexadecimal digits. The pattern must match the
  // whole text, so "Error saving file" lines before the report would fail it.
  EXPECT_THAT(platform.console.written,
              MatchesRegex("Exception EOutOfMemory in module Trevask\\.exe at [0-9A-F]{8}\\.\n"
                           "Out of memory\\.\r\n"));
  EXPECT_EQ(platform.errors.written, "trevask: the run ended early: Out of memory\r\n");
  EXPECT_THAT(platform.events, ::testing::Not(::testing::Contains("copy screen")));
}

// These steps come before the screen is copied, outside the region whose failures give the error
// lines.
INSTANTIATE_TEST_SUITE_P(WhileMakingTheRunsObjects, DriverOutOfMemoryTest,
                         ::testing::Values("read clock", "create bitmap", "create jpeg", "get dc"));

}  // namespace
}  // namespace trevask
