/*
 * Checks the text that PrintUsage writes to a recording console, and that a failed write surfaces
 * as EInOutError.
 */
#include "cli/usage.h"

#include <gtest/gtest.h>

#include "fakes/recording_console.h"
#include "support/usage_screen.h"

namespace trevask {
namespace {

TEST(PrintUsageTest, WritesTheEightLinesByteForByte) {
  RecordingConsole console;
  int writes = 0;
  // Counts the calls, since the joined text alone cannot show that each line is written
  // separately.
  console.on_write = [&](std::string_view) { ++writes; };
  PrintUsage(console);
  EXPECT_EQ(console.written, testing::kUsageScreen);
  EXPECT_EQ(writes, 8);
}

TEST(PrintUsageTest, RaisesWhenALineCannotBeWritten) {
  RecordingConsole console;
  console.failing_writes = 1;
  EXPECT_THROW(PrintUsage(console), EInOutError);
}

}  // namespace
}  // namespace trevask
