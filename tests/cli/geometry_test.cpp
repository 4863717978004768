/*
 * Checks ParseGeometry against a table of WIDTHxHEIGHT+X+Y texts, and that GeometryText writes a
 * form which the parser reads back to the same rectangle.
 */
#include "cli/geometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace trevask {
namespace {

// A nullopt means the text must be refused as a whole, with no partial result.
struct GeometryCase {
  const char* text;
  std::optional<DesktopRect> expected;
};

class ParseGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ParseGeometryTest, ReadsWholeGeometriesOnly) {
  EXPECT_EQ(ParseGeometry(GetParam().text), GetParam().expected) << GetParam().text;
}

// Leading zeros do not make a number octal: "010" is 10. The far edge, offset plus size, must fit
// an int as well: 2147483646 + 1 is 2147483647 and passes, while 2147483646 + 2 is one too many.
// The suite has no name generator, so gtest numbers the rows and a new one in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseGeometryTest,
    ::testing::Values(
        // As the monitor listing prints them.
        GeometryCase{"640x480+0+0", DesktopRect{0, 0, 640, 480}},
        GeometryCase{"200x200+1920+35", DesktopRect{1920, 35, 200, 200}},
        GeometryCase{"1x1+3839+2159", DesktopRect{3839, 2159, 1, 1}},
        GeometryCase{"007x08+09+010", DesktopRect{9, 10, 7, 8}},
        GeometryCase{"1x1+2147483646+2147483646", DesktopRect{2147483646, 2147483646, 1, 1}},
        // No width or height.
        GeometryCase{"0x480+0+0", std::nullopt}, GeometryCase{"640x0+0+0", std::nullopt},
        GeometryCase{"0x0+0+0", std::nullopt},
        // Signs: the picture's origin is its top-left corner.
        GeometryCase{"640x480-10+0", std::nullopt}, GeometryCase{"640x480+-10+0", std::nullopt},
        GeometryCase{"640x480+0-5", std::nullopt}, GeometryCase{"+640x480+0+0", std::nullopt},
        GeometryCase{"-640x480+0+0", std::nullopt},
        // Past the int range: the numbers, or the far edges.
        GeometryCase{"2147483648x1+0+0", std::nullopt},
        GeometryCase{"1x1+99999999999999999999+0", std::nullopt},
        GeometryCase{"2x1+2147483646+0", std::nullopt},
        GeometryCase{"1x2147483647+0+1", std::nullopt},
        // Anything else.
        GeometryCase{"", std::nullopt}, GeometryCase{"640x480", std::nullopt},
        GeometryCase{"640x480+0", std::nullopt}, GeometryCase{"640X480+0+0", std::nullopt},
        GeometryCase{"640*480+0+0", std::nullopt}, GeometryCase{" 640x480+0+0", std::nullopt},
        GeometryCase{"640x480+0+0 ", std::nullopt}, GeometryCase{"640x480+0+0+0", std::nullopt},
        GeometryCase{"640x480++0+0", std::nullopt}, GeometryCase{"0x10x480+0+0", std::nullopt},
        GeometryCase{"6.4x480+0+0", std::nullopt}, GeometryCase{"abc", std::nullopt}));

TEST(GeometryTextTest, IsWhatTheParserReads) {
  // Four different numbers, so that swapped fields cannot go unnoticed.
  const DesktopRect rect{1920, 35, 200, 100};
  EXPECT_EQ(GeometryText(rect), "200x100+1920+35");
  EXPECT_EQ(ParseGeometry(GeometryText(rect)), rect);
}

}  // namespace
}  // namespace trevask
