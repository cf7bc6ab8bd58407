/*
 * Checks parse_semver and semver_precedence against tables of expected results. Valid strings are
 * compared field by field and must print back through to_string unchanged. Invalid strings must
 * yield no value. Precedence is checked on a chain of neighbouring pairs in both directions, plus
 * single pairs that pin down rules for numeric identifiers, ASCII order, list length and build
 * metadata.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/semver/semver.hpp"

namespace orvane {
namespace {

// One expected parse: the three numeric fields, then the dot-separated pre-release and build
// identifiers in their original order.
struct ValidCase {
    std::string text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
};

TEST(SemVerParse, AcceptsValidVersions) {
    const std::vector<ValidCase> cases = {
        {"1.2.3", 1, 2, 3, {}, {}},
        {"0.0.0", 0, 0, 0, {}, {}},
        {"10.20.30", 10, 20, 30, {}, {}},
        {"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
        {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
        {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
        {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, {}},
        {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
        {"1.0.0-0a", 1, 0, 0, {"0a"}, {}},
        {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
        {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
        {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, {"21AF26D3----117B344092BD"}},
        {"1.0.0+001", 1, 0, 0, {}, {"001"}},  // build metadata may keep leading zeros
        {"1.2.3-rc.1+build-7", 1, 2, 3, {"rc", "1"}, {"build-7"}},
        {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, {}},
    };
    // The table includes the largest 64-bit major version, so parsing must accept the full uint64
    // range without overflowing.
    for (const ValidCase& c : cases) {
        // Tags every failure in this iteration with the version text, because the table itself
        // gives no index.
        SCOPED_TRACE(c.text);
        auto v = parse_semver(c.text);
        // ASSERT leaves the whole test on failure, so the dereferences below never touch an empty
        // result.
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->major, c.major);
        EXPECT_EQ(v->minor, c.minor);
        EXPECT_EQ(v->patch, c.patch);
        EXPECT_EQ(v->pre, c.pre);
        EXPECT_EQ(v->build, c.build);
        // Printing must restore the exact input, so parsing keeps leading zeros in build
        // identifiers ("001") and keeps identifier order.
        EXPECT_EQ(v->to_string(), c.text);
    }
}

TEST(SemVerParse, RejectsInvalidVersions) {
    // Covers leading zeros in the numeric fields and in numeric pre-release identifiers ("01"),
    // empty identifiers ("a..b", a trailing "-" or "+"), surrounding spaces, characters other than
    // ASCII letters, digits and hyphen, a second "+", and a major version one above the uint64
    // maximum.
    const std::vector<std::string> cases = {
        "",       "1",       "1.2",        "1.2.3.4",    "v1.2.3",     " 1.2.3",    "1.2.3 ",    "01.2.3",
        "1.02.3", "1.2.03",  "1.2.3-",     "1.2.3+",     "1.2.3-01",   "1.2.3-a..b", "1.2.3-a.",  "1.2.3+a..b",
        "1.2.-3", "-1.2.3",  "1.2.3-a_b",  "1.2.3-é",    "1..3",       "a.b.c",      "1.2.3-+b",  "1.2.3+b+c",
        "18446744073709551616.0.0",  // past 64 bits
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(parse_semver(text).has_value()) << '"' << text << '"';
    }
}

TEST(SemVerPrecedence, FollowsTheOrderOfSemVer2) {
    // Each version ranks strictly below the next.
    const std::vector<std::string> ascending = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",  "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",            "1.2.2",       "1.2.3-rc.1",
        "1.2.3",       "1.2.4",         "1.2.10",           "1.3.0",       "1.10.0",
        "2.0.0",       "10.0.0",
    };
    // Only neighbours are compared; both directions are checked so that each pair is strictly
    // ordered and not equal.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
        auto a = parse_semver(ascending[i]);
        auto b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(semver_precedence(*a, *b), std::strong_ordering::less);
        EXPECT_EQ(semver_precedence(*b, *a), std::strong_ordering::greater);
    }
}

// "2" < "10" shows numeric identifiers compare by value. "a" > "B" shows text compares by byte,
// and uppercase letters come before lowercase. A longer list with an equal prefix ranks higher.
// Build metadata never affects the result.
TEST(SemVerPrecedence, NumericIdentifiersCompareByValueAndRankBelowAlphanumeric) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering expected;
    };
    const Case cases[] = {
        {"1.0.0-2", "1.0.0-10", std::strong_ordering::less},
        {"1.0.0-999", "1.0.0-a", std::strong_ordering::less},
        {"1.0.0-a", "1.0.0-B", std::strong_ordering::greater},  // ASCII order
        {"1.0.0-alpha.1", "1.0.0-alpha.1.0", std::strong_ordering::less},
        {"1.0.0+build.1", "1.0.0+build.2", std::strong_ordering::equal},  // metadata ignored
        {"1.0.0-rc.1+x", "1.0.0-rc.1", std::strong_ordering::equal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        auto a = parse_semver(c.a);
        auto b = parse_semver(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(semver_precedence(*a, *b), c.expected);
    }
}

}  // namespace
}  // namespace orvane
