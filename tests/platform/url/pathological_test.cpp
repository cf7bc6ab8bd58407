// Inputs up to 1 MiB built to hurt: each must parse or fail cleanly. How long
// they take is measured in bench_url, not here.

#include <gtest/gtest.h>

#include <string>

#include "platform/url/url.hpp"

namespace orvane {
namespace {

// 1 << 20, or 1048576 bytes, the size every repeated input aims at.
constexpr std::size_t kMiB = 1 << 20;

// Appends whole copies of the unit while one more still fits, so the result is at most total
// bytes: for "/.." that is 349525 copies, or 1048575 bytes.
std::string repeat(std::string_view unit, std::size_t total = kMiB) {
    std::string s;
    s.reserve(total + unit.size());
    while (s.size() + unit.size() <= total) s += unit;
    return s;
}

// Each '..' pops a segment and stops at the root. The encoded form pops the previous 'a' each time
// and leaves only the last one, and a relative run of '../' cannot climb above the base's root.
TEST(Pathological, DotSegmentsCollapse) {
    const auto url = Url::parse("http://h" + repeat("/.."));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "http://h/");
    const auto encoded = Url::parse("http://h" + repeat("/%2e%2E/a"));
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->pathname(), "/a");
    const auto relative = Url::parse(repeat("../"), "http://h/a/b/c");
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->href(), "http://h/");
}

// A '%' without hex digits is kept as it is, so the path is the body plus its leading slash.
TEST(Pathological, EveryByteEncodedInPathQueryFragment) {
    const std::string body = repeat("%");
    const auto url = Url::parse("http://h/" + body + "?" + body + "#" + body);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->pathname().size(), body.size() + 1);
    // Each space becomes "%20" and the x stays, so 524288 two-byte units grow to four bytes each,
    // plus the slash.
    const auto spaces = Url::parse("http://h/" + repeat(" x"));
    ASSERT_TRUE(spaces);
    EXPECT_EQ(spaces->pathname().size(), 1 + kMiB / 2 * 4);
}

// Hosts made only of brackets, colons or '%' fail, as do too many IPv6 pieces, endless xn--a
// labels, a run of '1.' read as an address, and a huge port. A long domain, many at-signs or
// user-info pairs before a real host, and an opaque sc host all parse.
TEST(Pathological, HostsFailOrParse) {
    EXPECT_FALSE(Url::parse("http://" + repeat("[")));
    EXPECT_FALSE(Url::parse("http://[" + repeat("1:")));
    EXPECT_FALSE(Url::parse("http://[" + repeat("::") + "]"));
    EXPECT_FALSE(Url::parse("http://" + repeat("%")));
    EXPECT_FALSE(Url::parse("http://" + repeat("1.")));
    EXPECT_FALSE(Url::parse("http://" + repeat("xn--a.")));
    EXPECT_FALSE(Url::parse("http://" + repeat(":")));
    EXPECT_FALSE(Url::parse("http://h:" + repeat("9")));
    EXPECT_TRUE(Url::parse("http://" + repeat("a.")));
    EXPECT_TRUE(Url::parse("http://" + repeat("@") + "h/"));
    EXPECT_TRUE(Url::parse("http://" + repeat("a:b@") + "h/"));
    EXPECT_TRUE(Url::parse("sc://" + repeat("%")));
}

TEST(Pathological, HugeInternationalLabels) {
    // One label of many distinct code points: Punycode stays O(n log n).
    std::string cjk;
    for (char32_t c = 0x4E00; cjk.size() + 3 <= kMiB; c = c == 0x9FA5 ? 0x4E00 : c + 1) {
        cjk.push_back(static_cast<char>(0xE0 | (c >> 12)));
        cjk.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        cjk.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    const auto url = Url::parse("http://" + cjk + "/");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->host().starts_with("xn--"));
    // A long label of one repeated non-ASCII letter also parses, while xn-- labels made only of
    // 'a' or only of '9' are rejected.
    EXPECT_TRUE(Url::parse("http://" + repeat("\xc3\xbc") + "/"));
    EXPECT_FALSE(Url::parse("http://xn--" + repeat("a") + "/"));
    EXPECT_FALSE(Url::parse("http://xn--" + repeat("9") + "/"));
}

// Input made only of spaces or tabs leaves nothing to parse once stripped, and it fails without a
// base. Tabs and newlines inside a URL are dropped, and raw 0xFF bytes in a path are accepted.
TEST(Pathological, WhitespaceAndControls) {
    EXPECT_FALSE(Url::parse(repeat(" ")));
    EXPECT_FALSE(Url::parse(repeat("\t")));
    const auto url = Url::parse("http://h/" + repeat("\t\n\r"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "http://h/");
    EXPECT_TRUE(Url::parse("http://h/" + repeat("\xff")));
}

// Only '&' gives no pairs, and "a&" gives one pair per copy. A run of '%' stays one literal name.
// Each "%FF" becomes a three-byte replacement, so that name is as long as the input. After the
// first '=' the rest is the value, kMiB - 1 bytes.
TEST(Pathological, FormDecoder) {
    EXPECT_EQ(form_urlencoded_parse(repeat("&")).size(), 0u);
    EXPECT_EQ(form_urlencoded_parse(repeat("a&")).size(), kMiB / 2);
    const auto pairs = form_urlencoded_parse(repeat("%"));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first.size(), kMiB);
    const std::string invalid = repeat("%FF");
    EXPECT_EQ(form_urlencoded_parse(invalid)[0].first.size(), invalid.size());
    EXPECT_EQ(form_urlencoded_parse(repeat("="))[0].second.size(), kMiB - 1);
}

}  // namespace
}  // namespace orvane
