/*
 * Checks how a command line is cut into items and how the program name is dropped, both from one
 * string and from an argv array. The splitting rules are a table of lines and their items; very
 * long items and the two argument functions have tests of their own.
 */
#include "cli/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trevask {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct SplitCase {
  const char* name;
  // A std::string rather than a const char*, so that a row can hold a NUL: "a b\0c" is built with
  // its length of 5, or the "c" that must be dropped would never reach the splitter.
  std::string command_line;
  std::vector<std::string> items;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, YieldsItems) {
  EXPECT_THAT(SplitCommandLine(GetParam().command_line), ElementsAreArray(GetParam().items));
}

// Quotes switch blanks on and off as separators without ending an item: b"c d"e"f"g joins to "bc
// defg". The control character row is written as several literals because a hex escape takes in
// the hex digits after it, so "\x01b" would be one character.
INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"PlainItems",
                  "Trevask shot.jpg -quality 90",
                  {"Trevask", "shot.jpg", "-quality", "90"}},
        SplitCase{
            "RunsOfSeparatorsCountOnce", "  Trevask \t\t shot.jpg  ", {"Trevask", "shot.jpg"}},
        SplitCase{"ControlCharactersSeparate",
                  "a\x01"
                  "b\x1f"
                  "c\nd\re",
                  {"a", "b", "c", "d", "e"}},
        SplitCase{"HighBytesAreOrdinary", "a \x80\xff\xa0", {"a", "\x80\xff\xa0"}},
        SplitCase{"QuotedRunKeepsBlanks",
                  R"(Trevask "D:\Captures\Desktop capture.jpg" -quality 95)",
                  {"Trevask", R"(D:\Captures\Desktop capture.jpg)", "-quality", "95"}},
        SplitCase{"QuotedRunKeepsTabs", "a \"x\ty\"", {"a", "x\ty"}},
        SplitCase{"PiecesJoin", R"(a b"c d"e"f"g)", {"a", "bc defg"}},
        SplitCase{"EmptyQuotedRunBetweenItemsIsSkipped", R"(a "" b)", {"a", "b"}},
        SplitCase{"EmptyQuotedRunInsideItemAddsNothing", R"(a b""c)", {"a", "bc"}},
        SplitCase{"OnlyEmptyQuotes", R"("" "")", {}},
        SplitCase{"LoneTrailingQuoteAddsNoItem", "a b \"", {"a", "b"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", "a \"b c ", {"a", "b c "}},
        SplitCase{"BackslashIsOrdinary", R"(a b\ c\\)", {"a", R"(b\)", R"(c\\)"}},
        SplitCase{
            "BackslashBeforeQuoteDoesNotEscape", R"(a "C:\dir\" x)", {"a", R"(C:\dir\)", "x"}},
        SplitCase{"NulEndsTheLine", std::string("a b\0c", 5), {"a", "b"}},
        SplitCase{"Empty", "", {}}, SplitCase{"OnlySeparators", " \t \n", {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SplitCommandLineTest, KeepsVeryLongItemsWhole) {
  // Longer than 65535, so a length kept in 16 bits would show.
  const std::string path(70000, 'p');
  const std::vector<std::string> items = SplitCommandLine("Trevask \"" + path + "\" -adddate");
  // ASSERT stops the test here, before items that are not there are indexed.
  ASSERT_EQ(items.size(), 3U);
  EXPECT_EQ(items[1], path);
  EXPECT_EQ(items[2], "-adddate");
}

TEST(ArgumentsFromCommandLineTest, DropsTheProgramName) {
  // The quoted name is one item despite its blank, so no "Files\Trevask.exe" is left over.
  EXPECT_THAT(ArgumentsFromCommandLine(R"("C:\Program Files\Trevask.exe" shot.jpg)"),
              ElementsAreArray({"shot.jpg"}));
  EXPECT_THAT(ArgumentsFromCommandLine("Trevask.exe"), IsEmpty());
  EXPECT_THAT(ArgumentsFromCommandLine(""), IsEmpty());
}

TEST(ArgumentsFromArgvTest, DropsTheProgramNameAndEmptyArguments) {
  const char* argv[] = {"trevask", "", "shot one.jpg", "", "-adddate", nullptr};
  // The count of 5 leaves out the closing null pointer. "shot one.jpg" stays whole, as argv is
  // already split.
  EXPECT_THAT(ArgumentsFromArgv(5, argv), ElementsAreArray({"shot one.jpg", "-adddate"}));
  EXPECT_THAT(ArgumentsFromArgv(1, argv), IsEmpty());
  EXPECT_THAT(ArgumentsFromArgv(0, argv), IsEmpty());
}

}  // namespace
}  // namespace trevask
