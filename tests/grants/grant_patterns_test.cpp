// Label globs, remote URL patterns and the opener's URL scope.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grants/grant_label_pattern.hpp"
#include "platform/services/opener_scope.hpp"
#include "grants/grant_url_pattern.hpp"

namespace orvane {
namespace {

TEST(LabelPattern, MatchesWholeLabelsCaseSensitively) {
    const struct {
        const char* pattern;
        const char* label;
        bool matches;
    } cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "MAIN", false},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", "", false},
        {"update-pill", "update-pill", true},
        {"update-pill", "update-pil", false},
        {"*", "", true},
        {"*", "anything", true},
        {"page-*", "page-1", true},
        {"page-*", "page-", true},
        {"page-*", "Page-1", false},
        {"*-pill", "update-pill", true},
        {"*a*b", "xxaxxb", true},
        {"*a*b", "xxaxxbx", false},
        {"?", "", false},
        {"?", "a", true},
        {"?", "é", true},  // one character, two bytes
        {"??", "é", false},
        {"page-?", "page-12", false},
        {"[mp]ain", "main", true},
        {"[mp]ain", "pain", true},
        {"[mp]ain", "rain", false},
        {"[!m]ain", "main", false},
        {"[!m]ain", "rain", true},
        {"page-[0-9]", "page-7", true},
        {"page-[0-9]", "page-a", false},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"[é]", "é", true},
        {"[à-ï]", "é", true},
        {"x]", "x]", true},
    };
    // Every pattern in the table is valid, so parse must succeed. ASSERT ends the test at the
    // first failure, so a missing pattern is never dereferenced.
    for (const auto& c : cases) {
        const auto pattern = LabelPattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " / " << c.label;
    }
}

// A bracket left open makes parse fail, for example "[", "[ab" or "[!". "[]" fails because its "]"
// is read as a member, as "[]]" shows, and then no closing bracket follows. A reversed range such
// as "[z-a]" fails too, so none of these becomes a pattern that matches nothing.
TEST(LabelPattern, RejectsBrokenBracketExpressions) {
    for (const char* text : {"[", "[ab", "main[", "[!", "[]", "[z-a]"}) {
        EXPECT_FALSE(LabelPattern::parse(text)) << text;
    }
}

// Only the scheme, host and port decide the match. Path, query, fragment and user info are
// ignored. The host compares case-insensitively, and an explicit ":443" on https counts as the
// default port. A subdomain, a longer host with the same leading text, another scheme, another
// port or another top-level domain does not match.
TEST(UrlPattern, MatchesSchemeHostAndDefaultPortOnly) {
    const auto pattern = UrlPattern::parse("https://orvane.fr/*");
    ASSERT_TRUE(pattern);
    const struct {
        const char* url;
        bool matches;
    } cases[] = {
        {"https://orvane.fr/", true},
        {"https://orvane.fr/dashboard?source=desktop#top", true},
        {"https://orvane.fr:443/x", true},
        {"https://ORVANE.fr/x", true},
        {"https://user@orvane.fr/x", true},
        {"https://app.orvane.fr/", false},
        {"https://orvane.fr.evil.example/", false},
        {"http://orvane.fr/", false},
        {"https://orvane.fr:8443/", false},
        {"https://orvane.com/", false},
    };
    // Each URL here is well formed. A parse failure would be a failure of the case itself, not a
    // non-match.
    for (const auto& c : cases) {
        const auto url = Url::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(pattern->matches(*url), c.matches) << c.url;
    }
}

// The shortcut for serialised URLs says yes only where the parsed URL matches.
TEST(UrlPattern, PrefixShortcutAcceptsOnlySerialisedUrlsOfTheOrigin) {
    // prefixes reads raw text. It says yes only when the text starts with exactly the pattern's
    // scheme and host, followed by the end, "/", "?" or "#". An uppercase scheme, an "@" or an
    // explicit ":443" gets a no, even though the parsed URL with ":443" does match. So prefixes
    // may say no where matches says yes.
    const auto pattern = UrlPattern::parse("https://orvane.fr/*");
    ASSERT_TRUE(pattern);
    const struct {
        const char* url;
        bool prefixes;
    } cases[] = {
        {"https://orvane.fr", true},
        {"https://orvane.fr/", true},
        {"https://orvane.fr/dashboard?source=desktop", true},
        {"https://orvane.fr?x", true},
        {"https://orvane.fr#x", true},
        {"https://orvane.fr.evil.example/", false},
        {"https://orvane.frx/", false},
        {"https://orvane.fr@evil.example/", false},
        {"https://orvane.fr:443/", false},
        {"https://orvane.fr:8443/", false},
        {"http://orvane.fr/", false},
        {"HTTPS://ORVANE.FR/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pattern->prefixes(c.url), c.prefixes) << c.url;
        // Only the yes answers are checked against matches, because a no from the shortcut may
        // still be a match once the URL is parsed.
        if (c.prefixes) {
            const auto url = Url::parse(c.url);
            ASSERT_TRUE(url) << c.url;
            EXPECT_TRUE(pattern->matches(*url)) << c.url;
        }
    }
}

TEST(UrlPattern, ExplicitPortMustBeMatchedExactly) {
    // When the pattern names a port, the port must be exactly that one. A URL with no port falls
    // back to http's default port and fails, and so does the neighbouring port.
    const auto pattern = UrlPattern::parse("http://127.0.0.1:47831/*");
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(pattern->matches(*Url::parse("http://127.0.0.1:47831/a")));
    EXPECT_FALSE(pattern->matches(*Url::parse("http://127.0.0.1/a")));
    EXPECT_FALSE(pattern->matches(*Url::parse("http://127.0.0.1:47830/a")));
}

TEST(UrlPattern, AcceptsOnlyAnOriginFollowedBySlashStar) {
    for (const char* text : {"", "orvane.fr/*", "https://orvane.fr", "https://orvane.fr/", "https://orvane.fr/app/*",
                             "https://orvane.fr/*?x", "https://orvane.fr/*#x", "https://u:p@orvane.fr/*",
                             "file:///tmp/*", "ftp://orvane.fr/*", "mailto:*"}) {
        EXPECT_FALSE(UrlPattern::parse(text)) << text;
    }
}

// The table's own opener scope, as the opener checks it.
TEST(OpenerScope, AcceptsOnlyUrlsMatchingAnEntry) {
    // Each entry is a JSON object whose "url" is a glob over the whole URL text. The cases show
    // the match is literal and case-sensitive: "HTTPS", a leading space or "https:" without "//"
    // fails. "mailto:" alone passes because "*" matches the empty rest. Schemes with no entry are
    // refused, and so is an empty URL.
    const std::vector<nlohmann::json> scope = {
        {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"mailto:accueil@cabinet.fr", true},
        {"tel:+33123456789", true},
        {"http://example.com", true},
        {"https://example.com/a?b#c", true},
        {"mailto:", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"https:example.com", false},
        {"HTTPS://example.com", false},
        {" https://example.com", false},
        {"orvane://auth?code=x", false},
        {"", false},
    };
    // Each URL goes through opener_scope_allows against the same four entries; the URL is added to
    // the message of any failing case.
    for (const auto& c : cases) EXPECT_EQ(opener_scope_allows(scope, c.url), c.allowed) << c.url;
}


}  // namespace
}  // namespace orvane
