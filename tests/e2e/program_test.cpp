// The real executable, started as a shell or a scheduled task starts it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/run_program.h"
#include "support/usage_screen.h"

namespace trevask::testing {
namespace {

ProgramOptions WithArguments(std::vector<std::string> arguments) {
  ProgramOptions options;
  options.arguments = std::move(arguments);
  return options;
}

ProgramRun RunTrevask(const ProgramOptions& options) { return RunProgram(ProgramPath(), options); }

TEST(ProgramTest, NoArgumentsPrintsTheUsageScreenAndSucceeds) {
  const ProgramRun run = RunTrevask(ProgramOptions{});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, kUsageScreen);
}

// An empty string still takes a place in argv, so this differs from passing no arguments at all.
TEST(ProgramTest, EmptyArgumentsCountAsNone) {
  const ProgramRun run = RunTrevask(WithArguments({"", ""}));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, kUsageScreen);
}

TEST(ProgramTest, BadQualityPrintsTheUsageScreenAndFails) {
  // 4294967371 is 2^32 + 75, which would pass for 75 if it wrapped at 32 bits; "75 " shows that a
  // trailing space is not ignored.
  for (const char* value : {"0", "101", "abc", "4294967371", "75 "}) {
    const ProgramRun run = RunTrevask(WithArguments({"/nonexistent/shot.jpg", "-quality", value}));
    EXPECT_EQ(run.exit_status, 1) << value;
    EXPECT_EQ(run.output, kUsageScreen) << value;
  }
}

TEST(ProgramTest, MissingFolderGivesTheErrorLinesAndFails) {
  // The percent sign in the name has to come out unchanged in the error line.
  const ProgramRun run =
      RunTrevask(WithArguments({"/nonexistent/folder/shot 100%.jpg", "-quality", "90"}));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "Error saving file /nonexistent/folder/shot 100%.jpg\r\n\r\n");
}

TEST(ProgramTest, ErrorLinesNameTheDatedPath) {
  const ProgramRun run = RunTrevask(WithArguments({"/nonexistent/shot.jpg", "-adddate"}));
  EXPECT_EQ(run.exit_status, 1);
  // The time of the run is not known beforehand, so a pattern checks its shape: the date goes
  // before the extension, as in "shot - 2024-03-05, 09.07.jpg".
  EXPECT_THAT(run.output, ::testing::MatchesRegex("Error saving file /nonexistent/shot - "
                                                  "[0-9]{4}-[0-9]{2}-[0-9]{2}, [0-9]{2}\\.[0-9]{2}"
                                                  "\\.jpg\r\n\r\n"));
}

// Without a reachable X server nothing can be captured, and no file appears.
TEST(ProgramTest, NoDisplayGivesTheErrorLinesAndFails) {
  // The process id keeps test processes running side by side off each other's path, which the
  // check for a created file relies on.
  const std::string path = "/tmp/trevask-no-display-" + std::to_string(::getpid()) + ".jpg";
  // The cast gives the list a single element type. Null removes DISPLAY from the child, while ""
  // leaves it set but empty.
  for (const char* display : {static_cast<const char*>(nullptr), ":9999", ""}) {
    ProgramOptions options = WithArguments({path});
    options.environment["DISPLAY"] = display ? std::optional<std::string>(display) : std::nullopt;
    const ProgramRun run = RunTrevask(options);
    EXPECT_EQ(run.exit_status, 1) << (display ? display : "unset");
    EXPECT_EQ(run.output, "Error saving file " + path + "\r\n\r\n");
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "a file was created";
  }
}

// Standard output that cannot take the usage screen: the run ends promptly
// with status 1, even though not even the report can be written.
TEST(ProgramTest, UnwritableStandardOutputEndsWithFailure) {
  for (const StandardOutput output :
       {StandardOutput::kClosed, StandardOutput::kBrokenPipe, StandardOutput::kFullDevice}) {
    // Without arguments a writable output would give status 0, so there the 1 comes from the
    // failed write; the bad value covers the path that fails anyway.
    for (const bool bad_value : {false, true}) {
      ProgramOptions options;
      options.standard_output = output;
      if (bad_value) options.arguments = {"shot.jpg", "-quality", "0"};
      const ProgramRun run = RunTrevask(options);
      // A run killed at its timeout has exit_status -1 as well, so this check tells a hang from
      // other failures.
      EXPECT_FALSE(run.timed_out);
      EXPECT_EQ(run.exit_status, 1) << static_cast<int>(output) << " " << bad_value;
    }
  }
}

}  // namespace
}  // namespace trevask::testing
