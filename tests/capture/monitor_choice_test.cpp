/*
 * Checks how monitors are numbered, found by number or name, and listed as text. At builds each
 * monitor, and the vector's order stands for the system's order. The table-driven tests run one
 * body per case, first for the numbering and then for lookups that succeed or throw
 * EScreenUnavailable. The remaining tests pin the exact wording for an empty list and the printed
 * lines.
 */
#include "capture/monitor_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/errors.h"

namespace trevask {
namespace {

// The picture size starts equal to the size of the place, and primary is not set here. A test that
// needs other values overwrites those fields afterwards.
MonitorInfo At(std::string name, int x, int y, int width = 100, int height = 50) {
  return {.name = std::move(name),
          .place = {x, y, width, height},
          .picture_width = width,
          .picture_height = height};
}

// NumberMonitors yields indexes into its input, the one for number 1 first. For B at x 100 and A
// at x 0 it yields 1, 0, which reads back as A, B.
std::vector<std::string> NamesInNumberOrder(const std::vector<MonitorInfo>& monitors) {
  std::vector<std::string> names;
  for (const std::size_t index : NumberMonitors(monitors)) names.push_back(monitors[index].name);
  return names;
}

struct NumberingCase {
  // Becomes part of the test's name, so it must be unique in its suite and hold only letters and
  // digits.
  const char* name;
  std::vector<MonitorInfo> monitors;  // in the system's order
  std::vector<std::string> numbered;
};

class NumberMonitorsTest : public ::testing::TestWithParam<NumberingCase> {};

TEST_P(NumberMonitorsTest, LeftToRightThenTopToBottom) {
  // Comparing whole vectors also catches a monitor that is dropped or listed twice.
  EXPECT_EQ(NamesInNumberOrder(GetParam().monitors), GetParam().numbered);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, NumberMonitorsTest,
    ::testing::Values(
        NumberingCase{"SideBySide", {At("B", 100, 0), At("A", 0, 0)}, {"A", "B"}},
        // The primary at (0, 0) with another monitor left of it, as Windows
        // lays them out.
        NumberingCase{"NegativeOrigin",
                      {At("PRIMARY", 0, 0), At("LEFT", -1920, 0), At("RIGHT", 100, 0)},
                      {"LEFT", "PRIMARY", "RIGHT"}},
        NumberingCase{"VerticalStack",
                      {At("LOW", 0, 50), At("HIGH", 0, -50), At("MIDDLE", 0, 0)},
                      {"HIGH", "MIDDLE", "LOW"}},
        // A taller monitor beside a lower one: still left to right.
        NumberingCase{
            "LeftEdgeComesFirst", {At("RIGHT", 100, 0), At("LEFT", 0, 400)}, {"LEFT", "RIGHT"}},
        // Mirrored monitors share a corner: the system's order stays.
        NumberingCase{"TiesKeepSystemOrder",
                      {At("FIRST", 0, 0), At("OTHER", 100, 0), At("SECOND", 0, 0)},
                      {"FIRST", "SECOND", "OTHER"}},
        NumberingCase{"None", {}, {}}),
    [](const auto& test) { return std::string(test.param.name); });

struct FindCase {
  const char* name;
  MonitorChoice choice;
  const char* found;  // null: no such monitor
};

class FindMonitorTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindMonitorTest, FindsTheMonitorOrNamesThoseThere) {
  // Left edges 100, 0 and 200 give number 1 to index 1, number 2 to index 0 and number 3 to index
  // 2, so mixing up index and number shows.
  const std::vector<MonitorInfo> monitors = {At(R"(\\.\DISPLAY2)", 100, 0),
                                             At(R"(\\.\DISPLAY1)", 0, 0), At("display1", 200, 0)};
  const FindCase& c = GetParam();
  if (c.found != nullptr) {
    // FindMonitor returns an index in the system's order, not a number: choice 1 must give index 1
    // here.
    EXPECT_EQ(monitors[FindMonitor(monitors, c.choice)].name, c.found);
    return;
  }
  try {
    FindMonitor(monitors, c.choice);
    // Without this line a call that returns instead of throwing would pass unnoticed.
    FAIL() << "found a monitor for " << c.choice.which;
  } catch (const EScreenUnavailable& error) {
    EXPECT_NE(error.Message().find(c.choice.which), std::string::npos) << error.Message();
    // The message lists the monitors by number, so DISPLAY1 comes before DISPLAY2 although the
    // vector holds them the other way round.
    EXPECT_NE(
        error.Message().find(R"(the monitors are 1 \\.\DISPLAY1, 2 \\.\DISPLAY2, 3 display1)"),
        std::string::npos)
        << error.Message();
  }
}

using Kind = MonitorChoice::Kind;
// Huge is 2^64 + 1, which would wrap to 1 in 64 bits and wrongly find the first monitor. In
// CaseMatters, a match that ignored case could stop at DISPLAY1, which comes earlier in the
// vector.
INSTANTIATE_TEST_SUITE_P(
    Choices, FindMonitorTest,
    ::testing::Values(FindCase{"First", {Kind::kNumber, "1"}, R"(\\.\DISPLAY1)"},
                      FindCase{"Last", {Kind::kNumber, "3"}, "display1"},
                      FindCase{"LeadingZeros", {Kind::kNumber, "0002"}, R"(\\.\DISPLAY2)"},
                      FindCase{"Zero", {Kind::kNumber, "0"}, nullptr},
                      FindCase{"PastTheLast", {Kind::kNumber, "4"}, nullptr},
                      FindCase{"Huge", {Kind::kNumber, "18446744073709551617"}, nullptr},
                      FindCase{"WholeName", {Kind::kName, R"(\\.\DISPLAY2)"}, R"(\\.\DISPLAY2)"},
                      FindCase{
                          "DeviceNameWithoutPrefix", {Kind::kName, "DISPLAY2"}, R"(\\.\DISPLAY2)"},
                      FindCase{"CaseMatters", {Kind::kName, "display1"}, "display1"},
                      FindCase{"PartOfAName", {Kind::kName, "DISPLAY"}, nullptr},
                      FindCase{"UnknownName", {Kind::kName, "HDMI-1"}, nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(FindMonitorTest, SaysSoWhenThereAreNone) {
  try {
    FindMonitor({}, {Kind::kNumber, "1"});
    FAIL() << "found a monitor where there is none";
  } catch (const EScreenUnavailable& error) {
    // With no monitors the message has no list to give, so the whole text is compared.
    EXPECT_EQ(error.Message(), "There is no monitor 1: the display shows no monitor");
  }
}

TEST(MonitorListLinesTest, NumberNameGeometryPictureSizeAndPrimary) {
  // Windows-like: the primary at (0, 0), another left of it and higher; the
  // places count from the picture of all monitors' top-left corner. The
  // second's own picture is larger than its place, as a monitor of a smaller
  // scale painted at a larger one is.
  std::vector<MonitorInfo> monitors = {At("MAIN", 0, 0, 1920, 1080),
                                       At("SIDE", -1280, -200, 1280, 1024)};
  monitors[0].primary = true;
  monitors[1].picture_width = 640;
  monitors[1].picture_height = 512;
  // SIDE's corner (-1280, -200) is the top-left of the whole picture, so it prints as +0+0 and
  // MAIN moves to 0 + 1280 and 0 + 200. The place's size comes first, the picture's own size after
  // it.
  EXPECT_EQ(MonitorListLines(monitors),
            (std::vector<std::string>{"1 SIDE 1280x1024+0+0 640x512",
                                      "2 MAIN 1920x1080+1280+200 1920x1080 primary"}));
}

}  // namespace
}  // namespace trevask
