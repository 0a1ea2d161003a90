// The progress line: "<whole seconds> <activity>\n", as other programs read it.

#include "trail_run.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

// One progress line to check: the inputs, and the whole text expected for them, newline included.
struct Case {
    int count;
    double frame_rate;
    double activity;
    const char* line;
};

// Checks go on after a mismatch, so one run shows each wrong case; the trace names its count and
// rate.
void expect_lines(std::initializer_list<Case> cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " at " + std::to_string(c.frame_rate) + " fps");
        EXPECT_EQ(progress_line(c.count, c.frame_rate, c.activity), c.line);
    }
}

TEST(ProgressLine, SecondsAreTheLoopPassesTruncated)
{
    // The seconds are count / frame_rate with the fraction dropped, not rounded: 95 / 30 = 3.17
    // gives 3, and 1798 / 29.97 = 59.99 still gives 59.
    expect_lines({
        {95, 30, 12.5, "3 12.5\n"},
        {1, 30, 12.5, "0 12.5\n"},
        {29, 30, 12.5, "0 12.5\n"},
        {30, 30, 12.5, "1 12.5\n"},
        {59, 30, 12.5, "1 12.5\n"},
        {60, 30, 12.5, "2 12.5\n"},
        // NTSC rates: 30 passes are just past a second, 29.97 not yet one.
        {29, 29.97, 12.5, "0 12.5\n"},
        {30, 29.97, 12.5, "1 12.5\n"},
        {59, 29.97, 12.5, "1 12.5\n"},
        {60, 29.97, 12.5, "2 12.5\n"},
        {1798, 29.97, 12.5, "59 12.5\n"},
        {1799, 29.97, 12.5, "60 12.5\n"},
        {24, 23.976, 12.5, "1 12.5\n"},
        // Slow sources: several seconds per frame.
        {3, 0.5, 12.5, "6 12.5\n"},
        {100000, 25, 12.5, "4000 12.5\n"},
    });
}

TEST(ProgressLine, ActivityInShortestRoundTripForm)
{
    // As few digits as still read back to the same double: 0.1 needs one, 0.1 + 0.2 needs
    // seventeen. A whole value keeps its ".0".
    expect_lines({
        {30, 30, 12.0, "1 12.0\n"},
        {30, 30, 7.3828125, "1 7.3828125\n"},
        {30, 30, 40.123046875, "1 40.123046875\n"},
        {30, 30, 5.0, "1 5.0\n"},
        {30, 30, 255.0, "1 255.0\n"},
        {30, 30, 0.1 + 0.2, "1 0.30000000000000004\n"},
        {30, 30, 0.1, "1 0.1\n"},
        {30, 30, 100.0 / 3.0, "1 33.333333333333336\n"},
        {30, 30, 5.0 + 1.0 / 3072, "1 5.000325520833333\n"},
        {30, 30, 0.0, "1 0.0\n"},
    });
}

// Whatever the value, the line reads back as the very same double.
TEST(ProgressLine, ActivityReadsBackExactly)
{
    // 5.0 tests the point in a whole number; 1e-5 is small enough that shortest-form printing
    // would often turn to an exponent.
    for (double activity : {5.0, 5.000000000000001, 12.345678901234567, 254.99999999999997, 1e-5, 1.0 / 7}) {
        const std::string line = progress_line(30, 30, activity);
        ASSERT_EQ(line.substr(0, 2), "1 ");
        ASSERT_EQ(line.back(), '\n');
        // Drops the two characters of "1 " and the newline, hence size - 3: "1 5.0\n" has six
        // characters and leaves "5.0".
        const std::string number = line.substr(2, line.size() - 3);
        EXPECT_NE(number.find('.'), std::string::npos) << number;
        EXPECT_EQ(number.find_first_of("eE"), std::string::npos) << number;
        // Compared exactly, without tolerance, so losing even the last bit fails.
        EXPECT_EQ(std::stod(number), activity) << number;
    }
}

}  // namespace
