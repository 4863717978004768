#include "naming/dated_path.h"

#include <gtest/gtest.h>

#include <string>

namespace trevask {
namespace {

constexpr LocalTime kMarchFifth{.year = 2024, .month = 3, .day = 5, .hour = 9, .minute = 7};
constexpr PathRules kWindowsSingleByte{.slash_ends_walk = false, .is_lead_byte = nullptr};

struct NameCase {
  std::string path;
  std::string dated;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << '"' << c.path << '"'; }

class WindowsDatedPathTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsDatedPathTest, PutsTheDateBeforeTheExtension) {
  EXPECT_EQ(MakeDatedPath(GetParam().path, kMarchFifth, kWindowsSingleByte), GetParam().dated);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsDatedPathTest,
    ::testing::Values(NameCase{R"(C:\Shots\desk.jpg)", R"(C:\Shots\desk - 2024-03-05, 09.07.jpg)"},
                      NameCase{"desk.jpg", "desk - 2024-03-05, 09.07.jpg"},
                      NameCase{R"(C:\Shots\desk)", R"(C:\Shots\desk - 2024-03-05, 09.07)"},
                      NameCase{R"(C:\Shots.old\desk)", R"(C:\Shots.old\desk - 2024-03-05, 09.07)"},
                      NameCase{"archive.tar.jpg", "archive.tar - 2024-03-05, 09.07.jpg"},
                      NameCase{"desk.", "desk - 2024-03-05, 09.07."},
                      NameCase{".jpg", " - 2024-03-05, 09.07.jpg"},
                      NameCase{"C:desk.jpg", "C:desk - 2024-03-05, 09.07.jpg"},
                      NameCase{"C:desk", "C:desk - 2024-03-05, 09.07"},
                      NameCase{"shots.d/desk", "shots - 2024-03-05, 09.07.d/desk"},
                      NameCase{R"(C:\100% done\desk.jpg)",
                               R"(C:\100% done\desk - 2024-03-05, 09.07.jpg)"},
                      NameCase{"%s%d%n.jpg", "%s%d%n - 2024-03-05, 09.07.jpg"}));

class PosixDatedPathTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PosixDatedPathTest, AlsoStopsAtASlash) {
  EXPECT_EQ(MakeDatedPath(GetParam().path, kMarchFifth, kPosixPathRules), GetParam().dated);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PosixDatedPathTest,
    ::testing::Values(NameCase{"shots.d/desk", "shots.d/desk - 2024-03-05, 09.07"},
                      NameCase{"./shot", "./shot - 2024-03-05, 09.07"},
                      NameCase{"../shots/desk.jpg", "../shots/desk - 2024-03-05, 09.07.jpg"},
                      NameCase{"/tmp/.hidden", "/tmp/ - 2024-03-05, 09.07.hidden"},
                      NameCase{"/srv/shots.old/", "/srv/shots.old/ - 2024-03-05, 09.07"},
                      NameCase{"/srv/100% done/desk.jpg",
                               "/srv/100% done/desk - 2024-03-05, 09.07.jpg"},
                      NameCase{"caf\xc3\xa9.jpg", "caf\xc3\xa9 - 2024-03-05, 09.07.jpg"}));

TEST(DatedPathTest, FormatsEveryFieldWithItsWidth) {
  struct TimeCase {
    LocalTime time;
    const char* dated;
  };
  const TimeCase cases[] = {
      {{.year = 2024, .month = 3, .day = 5, .hour = 0, .minute = 0}, "d - 2024-03-05, 00.00.jpg"},
      {{.year = 2024, .month = 3, .day = 5, .hour = 23, .minute = 59}, "d - 2024-03-05, 23.59.jpg"},
      {{.year = 2024, .month = 12, .day = 31, .hour = 9, .minute = 7}, "d - 2024-12-31, 09.07.jpg"},
      // Widths are minimums: nothing is cut.
      {{.year = 987, .month = 1, .day = 1, .hour = 1, .minute = 1}, "d - 0987-01-01, 01.01.jpg"},
      {{.year = 65535, .month = 100, .day = 999, .hour = 65535, .minute = 123},
       "d - 65535-100-999, 65535.123.jpg"},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(MakeDatedPath("d.jpg", c.time, kPosixPathRules), c.dated);
  }
}

// A double-byte code page (as Shift-JIS): 0x81-0x9F and 0xE0-0xFC lead a
// two-byte character whose second byte may equal "\" (0x5C) or "." (0x2E).
bool IsShiftJisLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

TEST(DatedPathTest, StepsOverTheSecondByteOfADoubleByteCharacter) {
  constexpr PathRules kShiftJis{.slash_ends_walk = false, .is_lead_byte = IsShiftJisLeadByte};
  // "\x95\x5C" is one character whose second byte is a backslash: the walk
  // must not stop there, so the extension is still found.
  EXPECT_EQ(MakeDatedPath("note.\x95\x5C", kMarchFifth, kShiftJis),
            "note - 2024-03-05, 09.07.\x95\x5C");
  // A second byte equal to a dot is no extension.
  EXPECT_EQ(MakeDatedPath("C:\\a\x81\x2E"
                          "b",
                          kMarchFifth, kShiftJis),
            "C:\\a\x81\x2E"
            "b - 2024-03-05, 09.07");
  // Read as single bytes, the same paths go wrong: this is what the lead-byte
  // test prevents.
  EXPECT_EQ(MakeDatedPath("note.\x95\x5C", kMarchFifth, kWindowsSingleByte),
            "note.\x95\x5C - 2024-03-05, 09.07");
  EXPECT_EQ(MakeDatedPath("C:\\a\x81\x2E"
                          "b",
                          kMarchFifth, kWindowsSingleByte),
            "C:\\a\x81 - 2024-03-05, 09.07.b");
  // A lead byte as the very last byte is taken as it stands.
  EXPECT_EQ(MakeDatedPath("a.b\x95", kMarchFifth, kShiftJis), "a - 2024-03-05, 09.07.b\x95");
}

}  // namespace
}  // namespace trevask
