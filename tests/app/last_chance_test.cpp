/*
 * Checks the text of the last-chance report for several kinds, places and messages.
 */
#include "app/last_chance.h"

#include <gtest/gtest.h>

namespace trevask {
namespace {

TEST(FormatLastChanceReportTest, FollowsTheReportForm) {
  struct Case {
    const char* kind;
    CodeLocation where;
    const char* message;
    const char* report;
  };
  // The address is padded to eight digits but never cut: 0x123456789 keeps nine. A full stop is
  // added to "Broken pipe"-like messages only where none ends them, and an empty message stays
  // empty.
  const Case cases[] = {
      {"EOutOfMemory",
       {"Trevask.exe", 0x1A2B},
       "Out of memory",
       "Exception EOutOfMemory in module Trevask.exe at 00001A2B.\nOut of memory."},
      {"EInOutError",
       {"trevask", 0xDEADBEEF},
       "Broken pipe.",
       "Exception EInOutError in module trevask at DEADBEEF.\nBroken pipe."},
      {"EInOutError", {"trevask", 0}, "", "Exception EInOutError in module trevask at 00000000.\n"},
      {"Exception",
       {"trevask", 0x123456789},
       "100% done",
       "Exception Exception in module trevask at 123456789.\n100% done."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLastChanceReport(c.kind, c.where, c.message), c.report);
  }
}

}  // namespace
}  // namespace trevask
