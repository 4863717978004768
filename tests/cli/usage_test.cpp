#include "cli/usage.h"

#include <gtest/gtest.h>

#include "fakes/recording_console.h"

namespace trevask {
namespace {

TEST(PrintUsageTest, WritesTheEightLinesByteForByte) {
  RecordingConsole console;
  int writes = 0;
  console.on_write = [&](std::string_view) { ++writes; };
  PrintUsage(console);
  EXPECT_EQ(console.written,
            "\r\n"
            "Olbern Trevask 1.00\r\n"
            "\r\n"
            "Usage: Trevask <FileName> -quality <JPEG quality (1-100)> -adddate\r\n"
            "(All arguments except FileName are optional)\r\n"
            "\r\n"
            "Example: Trevask \"D:\\Captures\\Desktop capture.jpg\" -quality 95\r\n"
            "\r\n");
  EXPECT_EQ(writes, 8);
}

TEST(PrintUsageTest, RaisesWhenALineCannotBeWritten) {
  RecordingConsole console;
  console.failing_writes = 1;
  EXPECT_THROW(PrintUsage(console), EInOutError);
}

}  // namespace
}  // namespace trevask
