/*
 * Runs ParseArguments over a table of argument lists and compares the RunSettings it fills with an
 * expected one. Small builder functions make the expected values: they start from a default
 * RunSettings and change what that kind of case should change, so untouched fields are checked
 * against their defaults. The parameterized fixture turns each row into a test of its own. Rows
 * share no state, so they can run alone or in any order.
 */
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace trevask {
namespace {

struct ScanCase {
  // Becomes the last part of the test's name through the lambda that ends the table, so it must be
  // unique there and hold nothing but letters, digits and underscores, or gtest refuses the suite.
  const char* name;
  // Holds no program name: the first entry stands where the output path goes, even if it looks
  // like a switch. {"-quality", "50"} gives the path "-quality" and leaves the quality at 75,
  // because the 50 is then an ordinary word.
  std::vector<std::string> arguments;
  RunSettings expected;
};

// Sets four fields and leaves the others at their defaults, UsageCause among them. quality is what
// should remain after the whole scan, not what was typed: 75, the default, after "-quality 0", but
// 80 after "-quality 80 -quality x", since a bad value leaves the earlier good one in place.
RunSettings Settings(std::string path, std::int32_t quality, bool add_date, bool show_usage) {
  RunSettings settings;
  settings.OutputPath = std::move(path);
  settings.Quality = quality;
  settings.AddDate = add_date;
  settings.ShowUsage = show_usage;
  return settings;
}

class ParseArgumentsTest : public ::testing::TestWithParam<ScanCase> {};

// EXPECT_EQ goes on after a mismatch, so one run reports each compared field that differs. A field
// added to RunSettings is not checked until it gets a line here.
TEST_P(ParseArgumentsTest, FillsSettings) {
  RunSettings settings;
  ParseArguments(GetParam().arguments, settings);
  const RunSettings& expected = GetParam().expected;
  EXPECT_EQ(settings.OutputPath, expected.OutputPath);
  EXPECT_EQ(settings.Quality, expected.Quality);
  EXPECT_EQ(settings.AddDate, expected.AddDate);
  // Tells an accepted value from a refused one when the quality cannot: "$4B" is 75 and so is the
  // default, so it takes a false ShowUsage to show that it was read. Likewise 4294967371 would
  // wrap to 75, and a true ShowUsage shows that it was refused.
  EXPECT_EQ(settings.ShowUsage, expected.ShowUsage);
  EXPECT_EQ(settings.Monitor, expected.Monitor);
  EXPECT_EQ(settings.ListMonitors, expected.ListMonitors);
  EXPECT_EQ(settings.ListWindows, expected.ListWindows);
  EXPECT_EQ(settings.DrawPointer, expected.DrawPointer);
  EXPECT_EQ(settings.ToStandardOutput, expected.ToStandardOutput);
  EXPECT_EQ(settings.Delay, expected.Delay);
  // Settings leaves the expected cause at its default, so a bad "-quality" or a "-monitor" without
  // a value must show the usage screen without setting a cause. BadRegion, BadDelay and NoWindow
  // expect an exact text.
  EXPECT_EQ(settings.UsageCause, expected.UsageCause);
}

// Expects the choice left at the end of the scan, since a later "-monitor", "-all", "-region" or
// "-window" replaces an earlier one: "-all -monitor DP-1 -monitor 3" ends as kNumber with "3".
// which is the text as typed, so "002" stays "002".
RunSettings Choosing(std::string path, MonitorChoice::Kind kind, std::string which = {}) {
  RunSettings settings = Settings(std::move(path), 75, false, false);
  settings.Monitor = {kind, std::move(which)};
  return settings;
}

RunSettings Region(std::string path, DesktopRect region, std::int32_t quality = 75) {
  RunSettings settings = Settings(std::move(path), quality, false, false);
  // The rectangle lists its offsets before its size, the reverse of the text: "200x100+1920+35" is
  // {1920, 35, 200, 100}.
  settings.Monitor = {MonitorChoice::Kind::kRegion, {}, region};
  return settings;
}

// The usage screen, and why, for a "-region" without a geometry.
RunSettings BadRegion(const std::string& value, bool add_date = false) {
  // add_date is true for the row "-region -adddate -region x": the refused value is not skipped,
  // so the scan meets "-adddate" again as a switch and turns the date on.
  RunSettings settings = Settings("shot.jpg", 75, add_date, true);
  // The parentheses keep the hint outside the conditional, as + binds tighter than ?:. Without
  // them an empty value, which stands for a missing one, would give an empty cause instead of the
  // bare hint.
  settings.UsageCause = (value.empty() ? "" : "\"" + value + "\" is not a region: ") +
                        std::string("-region takes WIDTHxHEIGHT+X+Y, such as 640x480+0+0");
  return settings;
}

// For "-monitors" as the sole argument. With a second one, as in "-monitors -all", it is taken as
// the output path, and the row expects Choosing instead.
RunSettings Listing() {
  RunSettings settings;
  settings.ListMonitors = true;
  return settings;
}

// The rows that use this also pass "-quality 90" after the delay, so a scan that lost its place
// behind the value would show up as quality 75. Seconds become milliseconds: "0.5" is 500 and
// "3600" is 3600000.
RunSettings Delayed(std::chrono::milliseconds delay) {
  RunSettings settings = Settings("shot.jpg", 90, false, false);
  settings.Delay = delay;
  return settings;
}

// The usage screen, and why, for a "-delay" without seconds.
RunSettings BadDelay(const std::string& value) {
  // Delay keeps its default here, so a refused "3601" must not leave a wait behind.
  RunSettings settings = Settings("shot.jpg", 75, false, true);
  settings.UsageCause = (value.empty() ? "" : "\"" + value + "\" is not a delay: ") +
                        std::string("-delay takes seconds, up to 3600, such as 0.5");
  return settings;
}

// The date flag is on because the row is "- -adddate". It takes a bare "-" in first place to
// choose standard output: "./-" is an ordinary path, and a "-" after the path is ignored.
RunSettings ToStandardOutput() {
  RunSettings settings = Settings("-", 75, true, false);
  settings.ToStandardOutput = true;
  return settings;
}

RunSettings WindowListing() {
  RunSettings settings;
  settings.ListWindows = true;
  return settings;
}

// Takes a copy and returns it changed, so it can wrap what another builder made and expect both
// the choice and the pointer.
RunSettings WithPointer(RunSettings settings) {
  settings.DrawPointer = true;
  return settings;
}

// The usage screen, and why, for a "-window" without a value.
RunSettings NoWindow() {
  // Unlike BadRegion this has no value to quote, because a text that is not empty is accepted:
  // "-window -pointer" chooses the window "-pointer" and does not turn the pointer on.
  RunSettings settings = Settings("shot.jpg", 75, false, true);
  settings.UsageCause = "-window takes active or a window id, as trevask -windows lists them";
  return settings;
}

using Kind = MonitorChoice::Kind;

// "-monitor" and "-window" take the next argument as it is unless it is empty, so "-window active
// -monitor -window" chooses a window first and then, in its place, the monitor named "-window". A
// refused quality is not made good by a later one: "-quality 0 -quality 80" ends with 80 and still
// shows the usage screen.
INSTANTIATE_TEST_SUITE_P(
    Scan, ParseArgumentsTest,
    ::testing::Values(
        ScanCase{"NoArguments", {}, Settings("", 75, false, true)},
        ScanCase{"OnlyAPath", {"shot.jpg"}, Settings("shot.jpg", 75, false, false)},
        ScanCase{"QualityThenDate",
                 {"shot.jpg", "-quality", "90", "-adddate"},
                 Settings("shot.jpg", 90, true, false)},
        ScanCase{"DateThenQuality",
                 {"shot.jpg", "-adddate", "-quality", "90"},
                 Settings("shot.jpg", 90, true, false)},
        ScanCase{
            "QualityOne", {"shot.jpg", "-quality", "1"}, Settings("shot.jpg", 1, false, false)},
        ScanCase{"QualityHundred",
                 {"shot.jpg", "-quality", "100"},
                 Settings("shot.jpg", 100, false, false)},
        ScanCase{"QualityInHex",
                 {"shot.jpg", "-quality", "$4B"},
                 Settings("shot.jpg", 75, false, false)},
        ScanCase{
            "QualityZero", {"shot.jpg", "-quality", "0"}, Settings("shot.jpg", 75, false, true)},
        ScanCase{
            "Quality101", {"shot.jpg", "-quality", "101"}, Settings("shot.jpg", 75, false, true)},
        ScanCase{"QualityNegative",
                 {"shot.jpg", "-quality", "-5"},
                 Settings("shot.jpg", 75, false, true)},
        ScanCase{
            "QualityWord", {"shot.jpg", "-quality", "abc"}, Settings("shot.jpg", 75, false, true)},
        ScanCase{"QualityPercent",
                 {"shot.jpg", "-quality", "90%"},
                 Settings("shot.jpg", 75, false, true)},
        ScanCase{"QualityWrapsTo75If32BitsWrapped",
                 {"shot.jpg", "-quality", "4294967371"},
                 Settings("shot.jpg", 75, false, true)},
        ScanCase{"QualityLast", {"shot.jpg", "-quality"}, Settings("shot.jpg", 75, false, true)},
        // The value is not skipped: "-adddate" is both a bad value and a switch.
        ScanCase{"QualityThenSwitch",
                 {"shot.jpg", "-quality", "-adddate"},
                 Settings("shot.jpg", 75, true, true)},
        ScanCase{"LastValidQualityWins",
                 {"shot.jpg", "-quality", "50", "-quality", "80"},
                 Settings("shot.jpg", 80, false, false)},
        ScanCase{"OneBadQualityShowsUsage",
                 {"shot.jpg", "-quality", "0", "-quality", "80"},
                 Settings("shot.jpg", 80, false, true)},
        ScanCase{"BadQualityAfterGoodOne",
                 {"shot.jpg", "-quality", "80", "-quality", "x"},
                 Settings("shot.jpg", 80, false, true)},
        ScanCase{"SwitchesAreCaseSensitive",
                 {"shot.jpg", "-Quality", "50", "-ADDDATE"},
                 Settings("shot.jpg", 75, false, false)},
        ScanCase{
            "OtherFormsAreIgnored",
            {"shot.jpg", "--quality", "50", "/quality", "-quality=50", "--adddate", "-adddate "},
            Settings("shot.jpg", 75, false, false)},
        ScanCase{"SwitchInFirstPlaceIsThePath",
                 {"-quality", "50"},
                 Settings("-quality", 75, false, false)},
        ScanCase{"DateInFirstPlaceIsThePath", {"-adddate"}, Settings("-adddate", 75, false, false)},
        ScanCase{"OtherWordsIgnored",
                 {"shot.jpg", "more", "words", "-adddate"},
                 Settings("shot.jpg", 75, true, false)},
        ScanCase{"QuotedBlankThenValue",
                 {"shot.jpg", "-quality", " 75"},
                 Settings("shot.jpg", 75, false, false)},
        // Choosing the monitor.
        ScanCase{"MonitorByNumber",
                 {"shot.jpg", "-monitor", "2"},
                 Choosing("shot.jpg", Kind::kNumber, "2")},
        ScanCase{"MonitorNumberWithZeros",
                 {"shot.jpg", "-monitor", "002"},
                 Choosing("shot.jpg", Kind::kNumber, "002")},
        ScanCase{"MonitorByName",
                 {"shot.jpg", "-monitor", "HDMI-1"},
                 Choosing("shot.jpg", Kind::kName, "HDMI-1")},
        ScanCase{"MonitorNameNotANumber",
                 {"shot.jpg", "-monitor", "+2"},
                 Choosing("shot.jpg", Kind::kName, "+2")},
        ScanCase{"MonitorDeviceName",
                 {"shot.jpg", "-monitor", R"(\\.\DISPLAY2)"},
                 Choosing("shot.jpg", Kind::kName, R"(\\.\DISPLAY2)")},
        ScanCase{"AllMonitors", {"shot.jpg", "-all"}, Choosing("shot.jpg", Kind::kAll)},
        ScanCase{"LastChoiceCountsAll",
                 {"shot.jpg", "-monitor", "1", "-all"},
                 Choosing("shot.jpg", Kind::kAll)},
        ScanCase{"LastChoiceCountsMonitor",
                 {"shot.jpg", "-all", "-monitor", "DP-1", "-monitor", "3"},
                 Choosing("shot.jpg", Kind::kNumber, "3")},
        // The value is the monitor's even where it looks like a switch.
        ScanCase{"MonitorNamedLikeASwitch",
                 {"shot.jpg", "-monitor", "-adddate"},
                 Choosing("shot.jpg", Kind::kName, "-adddate")},
        ScanCase{"MonitorLast", {"shot.jpg", "-monitor"}, Settings("shot.jpg", 75, false, true)},
        ScanCase{
            "MonitorEmpty", {"shot.jpg", "-monitor", ""}, Settings("shot.jpg", 75, false, true)},
        ScanCase{"MonitorSwitchesAreCaseSensitive",
                 {"shot.jpg", "-Monitor", "2", "-ALL", "--all"},
                 Settings("shot.jpg", 75, false, false)},
        // A rectangle of the desktop.
        ScanCase{"Region",
                 {"shot.jpg", "-region", "200x100+1920+35", "-quality", "90"},
                 Region("shot.jpg", {1920, 35, 200, 100}, 90)},
        ScanCase{"LastChoiceCountsRegion",
                 {"shot.jpg", "-all", "-monitor", "2", "-region", "1x1+0+0"},
                 Region("shot.jpg", {0, 0, 1, 1})},
        ScanCase{"LastChoiceCountsAllAfterRegion",
                 {"shot.jpg", "-region", "1x1+0+0", "-all"},
                 Choosing("shot.jpg", Kind::kAll)},
        ScanCase{"RegionMalformed", {"shot.jpg", "-region", "640x480"}, BadRegion("640x480")},
        ScanCase{"RegionWithNoWidth", {"shot.jpg", "-region", "0x480+0+0"}, BadRegion("0x480+0+0")},
        ScanCase{
            "RegionNegative", {"shot.jpg", "-region", "640x480-1+0"}, BadRegion("640x480-1+0")},
        ScanCase{"RegionLast", {"shot.jpg", "-region"}, BadRegion("")},
        // A bad value is compared like any other argument, as a quality's is;
        // the first bad one is the cause given.
        ScanCase{"RegionThenSwitch",
                 {"shot.jpg", "-region", "-adddate", "-region", "x"},
                 BadRegion("-adddate", true)},
        ScanCase{"RegionSwitchIsCaseSensitive",
                 {"shot.jpg", "-Region", "1x1+0+0"},
                 Settings("shot.jpg", 75, false, false)},
        // A window, and the pointer.
        ScanCase{"WindowActive",
                 {"shot.jpg", "-window", "active"},
                 Choosing("shot.jpg", Kind::kWindow, "active")},
        ScanCase{"WindowIdLooksLikeASwitch",
                 {"shot.jpg", "-window", "-pointer"},
                 Choosing("shot.jpg", Kind::kWindow, "-pointer")},
        ScanCase{"LastChoiceCountsWindow",
                 {"shot.jpg", "-region", "1x1+0+0", "-window", "0x1a00007"},
                 Choosing("shot.jpg", Kind::kWindow, "0x1a00007")},
        ScanCase{"LastChoiceCountsMonitorAfterWindow",
                 {"shot.jpg", "-window", "active", "-monitor", "-window"},
                 Choosing("shot.jpg", Kind::kName, "-window")},
        ScanCase{"WindowLast", {"shot.jpg", "-window"}, NoWindow()},
        ScanCase{"WindowEmpty", {"shot.jpg", "-window", ""}, NoWindow()},
        ScanCase{"Pointer",
                 {"shot.jpg", "-all", "-pointer"},
                 WithPointer(Choosing("shot.jpg", Kind::kAll))},
        ScanCase{"PointerIsCaseSensitive",
                 {"shot.jpg", "-Pointer", "-WINDOW", "active"},
                 Settings("shot.jpg", 75, false, false)},
        ScanCase{"WindowListAlone", {"-windows"}, WindowListing()},
        ScanCase{"WindowListWithMoreIsAPath",
                 {"-windows", "-pointer"},
                 WithPointer(Settings("-windows", 75, false, false))},
        // A wait before the capture.
        ScanCase{"Delay",
                 {"shot.jpg", "-delay", "0.5", "-quality", "90"},
                 Delayed(std::chrono::milliseconds(500))},
        ScanCase{"DelayLastCounts",
                 {"shot.jpg", "-delay", "3", "-delay", "3600", "-quality", "90"},
                 Delayed(std::chrono::milliseconds(3600000))},
        ScanCase{"DelayTooLong", {"shot.jpg", "-delay", "3601"}, BadDelay("3601")},
        ScanCase{"DelayNotSeconds", {"shot.jpg", "-delay", "-1"}, BadDelay("-1")},
        ScanCase{"DelayLast", {"shot.jpg", "-delay"}, BadDelay("")},
        // Standard output, and a file that is really named so.
        ScanCase{"StandardOutput", {"-", "-adddate"}, ToStandardOutput()},
        ScanCase{"AFileNamedDash", {"./-"}, Settings("./-", 75, false, false)},
        ScanCase{
            "DashAfterThePathIsIgnored", {"shot.jpg", "-"}, Settings("shot.jpg", 75, false, false)},
        ScanCase{"ListAlone", {"-monitors"}, Listing()},
        ScanCase{"ListWithMoreIsAPath", {"-monitors", "-all"}, Choosing("-monitors", Kind::kAll)},
        ScanCase{"ListAfterPathIgnored",
                 {"shot.jpg", "-monitors"},
                 Settings("shot.jpg", 75, false, false)},
        ScanCase{"UsageExample",
                 {R"(D:\Captures\Desktop capture.jpg)", "-quality", "95"},
                 Settings(R"(D:\Captures\Desktop capture.jpg)", 95, false, false)}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace trevask
