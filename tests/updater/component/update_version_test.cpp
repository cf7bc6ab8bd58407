/*
 * Tests parse_update_version and compare_update_versions through gtest parameter tables. Parsing
 * drops any run of leading lowercase 'v' and then requires strict three-number SemVer text, and a
 * parsed version prints back without the 'v'. The ordering table checks each pair in both
 * directions, so the sign of the comparison must flip, and a last test checks that a version
 * equals itself.
 */
#include "updater/component/update_version.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct ParseCase {
    const char* text;
    // Null means the text must fail to parse.
    const char* prints;  // nullptr: refused
};

// Shows the case text in quotes in gtest messages.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class UpdateVersionParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UpdateVersionParse, LeadingLowerCaseVsThenStrictSemVer) {
    const ParseCase& c = GetParam();
    auto v = parse_update_version(c.text);
    if (!c.prints) {
        EXPECT_FALSE(v) << c.text;
    } else {
        ASSERT_TRUE(v) << c.text;
        // to_string gives the canonical form, so "vvvv1.3.0-rc.1+b.7" must print as
        // "1.3.0-rc.1+b.7".
        EXPECT_EQ(v->to_string(), c.prints);
    }
}

// Leading zeros are refused in numbers and numeric pre-release identifiers (01.3.0, 1.3.0-01) but
// kept in build metadata (1.3.0+01). An empty part after '-' or '+' is refused.
INSTANTIATE_TEST_SUITE_P(Table, UpdateVersionParse,
                         ::testing::Values(ParseCase{"1.3.0", "1.3.0"}, ParseCase{"v1.3.0", "1.3.0"},
                                           ParseCase{"vv1.3.0", "1.3.0"}, ParseCase{"vvvv1.3.0-rc.1+b.7", "1.3.0-rc.1+b.7"},
                                           ParseCase{"V1.3.0", nullptr}, ParseCase{"vV1.3.0", nullptr},
                                           ParseCase{"1.3", nullptr}, ParseCase{"1.3.0.1", nullptr},
                                           ParseCase{" 1.3.0", nullptr}, ParseCase{"1.3.0 ", nullptr},
                                           ParseCase{"v 1.3.0", nullptr}, ParseCase{"01.3.0", nullptr},
                                           ParseCase{"1.3.0-01", nullptr}, ParseCase{"1.3.0+01", "1.3.0+01"},
                                           ParseCase{"v", nullptr}, ParseCase{"", nullptr},
                                           ParseCase{"1.3.0-", nullptr}, ParseCase{"1.3.0+", nullptr}));

struct OrderCase {
    const char* lower;
    const char* higher;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.lower << " < " << c.higher; }

class UpdateVersionOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(UpdateVersionOrder, StrictlyAscending) {
    auto a = parse_update_version(GetParam().lower);
    auto b = parse_update_version(GetParam().higher);
    ASSERT_TRUE(a && b);
    // Checks both orders, so a comparison that returned the same sign either way would fail.
    EXPECT_TRUE(compare_update_versions(*a, *b) < 0) << GetParam().lower << " < " << GetParam().higher;
    EXPECT_TRUE(compare_update_versions(*b, *a) > 0) << GetParam().higher << " > " << GetParam().lower;
}

// The last build-metadata pair uses 23-digit identifiers, wider than any 64-bit integer, and they
// must still compare in ascending order.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateVersionOrder,
    ::testing::Values(
        // Numbers, then pre-release as SemVer orders it.
        OrderCase{"1.2.3", "1.2.4"}, OrderCase{"1.2.9", "1.10.0"}, OrderCase{"1.2.3", "2.0.0"},
        OrderCase{"1.2.3-rc.1", "1.2.3"}, OrderCase{"1.2.3", "1.2.4-beta.1"},
        OrderCase{"1.0.0-alpha", "1.0.0-alpha.1"}, OrderCase{"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        OrderCase{"1.0.0-beta.2", "1.0.0-beta.11"}, OrderCase{"1.0.0-rc.1", "1.0.0"},
        OrderCase{"1.0.0-9", "1.0.0-a"}, OrderCase{"1.0.0-B", "1.0.0-a"},
        // Build metadata takes part: none ranks below some.
        OrderCase{"1.2.3", "1.2.3+1"}, OrderCase{"1.2.3-rc.1", "1.2.3-rc.1+0"},
        OrderCase{"1.2.3+2", "1.2.3+10"},       // digits by value
        OrderCase{"1.2.3+7", "1.2.3+007"},      // equal values: fewer digits first
        OrderCase{"1.2.3+99", "1.2.3+a"},       // digits below any other identifier
        OrderCase{"1.2.3+Z", "1.2.3+a"},        // ASCII order
        OrderCase{"1.2.3+a-1", "1.2.3+a1"},     // '-' before '1' in ASCII
        OrderCase{"1.2.3+a", "1.2.3+a.0"},      // shorter list first
        OrderCase{"1.2.3+99999999999999999999998", "1.2.3+99999999999999999999999"},
        // Pre-release outranks build metadata.
        OrderCase{"1.2.3-rc.1+999", "1.2.3"}, OrderCase{"1.2.3+999", "1.2.4"}));

TEST(UpdateVersionOrder, SameTextIsEqual) {
    for (const char* text : {"1.2.3", "1.2.3-rc.1", "1.2.3+007.b", "1.2.3-x.7+y.8"}) {
        auto v = parse_update_version(text);
        ASSERT_TRUE(v);
        // A version compared with itself must give exactly 0, including build metadata with
        // leading zeros such as "1.2.3+007.b".
        EXPECT_TRUE(compare_update_versions(*v, *v) == 0) << text;
    }
}

}  // namespace
}  // namespace orvane
