/*
 * Tests parse_rfc3339 in two ways: a table of strings, each marked accepted or refused, checks
 * only whether a value comes back, and one string has every parsed field compared. The table shows
 * that any character between date and time is taken, that a leap second of 60 and fractions longer
 * than nine digits pass, and that an offset, full hours:minutes:seconds and exact edges without
 * spaces are required.
 */
#include "updater/component/date_time_offset.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct DateCase {
    const char* text;
    bool valid;
};

// Lets gtest print a failing case as its quoted text rather than as the struct's raw bytes.
void PrintTo(const DateCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class Rfc3339 : public ::testing::TestWithParam<DateCase> {};

TEST_P(Rfc3339, Table) { EXPECT_EQ(parse_rfc3339(GetParam().text).has_value(), GetParam().valid) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(
    Table, Rfc3339,
    ::testing::Values(DateCase{"2024-05-01T10:20:30Z", true}, DateCase{"2024-05-01t10:20:30z", true},
                      DateCase{"2024-05-01 10:20:30Z", true},  // the separator is not examined
                      DateCase{"2024-05-01_10:20:30Z", true}, DateCase{"2024-05-01\xc3\xa9" "10:20:30Z", true},
                      DateCase{"2024-05-01T10:20:30.5+02:00", true}, DateCase{"2024-05-01T10:20:30.123456789123-00:00", true},
                      DateCase{"2024-02-29T00:00:00Z", true}, DateCase{"2016-12-31T23:59:60Z", true},
                      DateCase{"2017-01-01T00:59:60+01:00", true},
                      DateCase{"2024-05-01T10:20:30", false},  // no offset
                      DateCase{"2024-05-01T10:20:30+0200", false}, DateCase{"2024-05-01T10:20:30+02", false},
                      DateCase{"2024-05-01T10:20Z", false}, DateCase{"2024-05-01", false},
                      DateCase{"2024-05-0110:20:30Z", false}, DateCase{"2024-05-01T10:20:30.Z", false},
                      DateCase{"2023-02-29T00:00:00Z", false}, DateCase{"2024-13-01T00:00:00Z", false},
                      DateCase{"2024-04-31T00:00:00Z", false}, DateCase{"2024-05-01T24:00:00Z", false},
                      DateCase{"2024-05-01T10:60:00Z", false}, DateCase{"2024-05-01T10:20:60Z", false},
                      DateCase{"2024-05-01T10:20:30+24:00", false}, DateCase{"24-05-01T10:20:30Z", false},
                      DateCase{"2024-05-01T10:20:30Z ", false}, DateCase{" 2024-05-01T10:20:30Z", false}));

TEST(Rfc3339, Fields) {
    auto t = parse_rfc3339("2024-05-01T10:20:30.25-03:30");
    ASSERT_TRUE(t);
    // ".25" becomes 250,000,000 nanoseconds, and "-03:30" becomes -(3×60+30) = -210 minutes.
    EXPECT_EQ(*t, (DateTimeOffset{2024, 5, 1, 10, 20, 30, 250000000, -210}));
}

}  // namespace
}  // namespace orvane
