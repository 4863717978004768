/*
 * Checks ParseInteger with two tables, one of texts it must read and one of texts it must refuse.
 * Both feed the same parameterized test, where nullopt stands for a refusal.
 */
#include "cli/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace trevask {
namespace {

struct NumberCase {
  std::string text;
  std::optional<std::int32_t> value;
};

// gtest finds this through the namespace of NumberCase, so it has to stay beside the type;
// otherwise a failing row would be printed as raw bytes. The quotes make leading and trailing
// blanks visible.
void PrintTo(const NumberCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseIntegerTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseIntegerTest, ReadsWholeNumbersOnly) {
  EXPECT_EQ(ParseInteger(GetParam().text), GetParam().value);
}

// "$", "x" and "0x" each start a hex number: $4B is 4 * 16 + 11 = 75. Hex covers all 32 bits, so
// $FFFFFFFF is -1, while a decimal text has to stay within the signed range.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseIntegerTest,
    ::testing::Values(
        // Every way to write 75.
        NumberCase{"75", 75}, NumberCase{"+75", 75}, NumberCase{"075", 75}, NumberCase{"$4B", 75},
        NumberCase{"0x4b", 75}, NumberCase{"0X4B", 75}, NumberCase{"x4B", 75},
        NumberCase{"X4b", 75}, NumberCase{" 75", 75}, NumberCase{"   +75", 75},
        NumberCase{"  $4B", 75}, NumberCase{"0", 0}, NumberCase{"-0", 0}, NumberCase{"-75", -75},
        NumberCase{"0000000000000000000075", 75}, NumberCase{"2147483647", 2147483647},
        NumberCase{"-2147483648", INT32_MIN}, NumberCase{"+2147483647", 2147483647},
        // Eight hex digits after leading zeros, read as two's complement.
        NumberCase{"$0000000000000064", 100}, NumberCase{"$7FFFFFFF", 2147483647},
        NumberCase{"$FFFFFFFF", -1}, NumberCase{"0x80000000", INT32_MIN},
        NumberCase{"$00000000", 0}, NumberCase{"0x0", 0}));

// Spaces may lead but not trail, and a tab is refused even in front. A sign goes with decimal
// digits alone, so "-0x4B" fails although "-75" is read. Cut to 32 bits, "$100000000" would pass
// as 0 and "0x1FFFFFFFF" as -1.
INSTANTIATE_TEST_SUITE_P(
    Rejected, ParseIntegerTest,
    ::testing::Values(NumberCase{"", std::nullopt}, NumberCase{" ", std::nullopt},
                      NumberCase{"75 ", std::nullopt}, NumberCase{"75.0", std::nullopt},
                      NumberCase{"7 5", std::nullopt}, NumberCase{"7e1", std::nullopt},
                      NumberCase{"\t75", std::nullopt}, NumberCase{"90%", std::nullopt},
                      NumberCase{"abc", std::nullopt}, NumberCase{"+", std::nullopt},
                      NumberCase{"-", std::nullopt}, NumberCase{"+-5", std::nullopt},
                      NumberCase{"+$4B", std::nullopt}, NumberCase{"-0x4B", std::nullopt},
                      NumberCase{"$", std::nullopt}, NumberCase{"0x", std::nullopt},
                      NumberCase{"x", std::nullopt}, NumberCase{"$4G", std::nullopt},
                      NumberCase{"0x 4B", std::nullopt}, NumberCase{"$ 4B", std::nullopt},
                      NumberCase{"0b101", std::nullopt}, NumberCase{"$$4B", std::nullopt},
                      // Beyond the 32-bit range: never wraps around.
                      NumberCase{"2147483648", std::nullopt},
                      NumberCase{"-2147483649", std::nullopt},
                      NumberCase{"4294967371", std::nullopt},  // 2^32 + 75
                      NumberCase{"99999999999999999999999", std::nullopt},
                      NumberCase{"$100000000", std::nullopt},
                      NumberCase{"0x1FFFFFFFF", std::nullopt}));

}  // namespace
}  // namespace trevask
