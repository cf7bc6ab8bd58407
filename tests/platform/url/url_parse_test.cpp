#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/url/url.hpp"

namespace orvane {
namespace {

struct ParseCase {
    const char* base;  // nullptr: no base
    const char* input;
    const char* href;  // nullptr: failure
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << (c.base ? c.base : "(no base)") << " + \"" << c.input << "\"";
}

std::optional<Url> parse_case(const ParseCase& c) {
    return c.base ? Url::parse(c.input, c.base) : Url::parse(c.input);
}

class HrefTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HrefTest, Serialises) {
    const ParseCase& c = GetParam();
    const std::optional<Url> url = parse_case(c);
    if (c.href == nullptr) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    } else {
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->href(), c.href);
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, HrefTest, ::testing::Values(
    ParseCase{nullptr, "HTTP://EXAMPLE.COM", "http://example.com/"},
    ParseCase{nullptr, "a+b-c.d:xyz", "a+b-c.d:xyz"},
    ParseCase{nullptr, "1a:b", nullptr},
    ParseCase{nullptr, "", nullptr},
    ParseCase{nullptr, "no-colon", nullptr},
    ParseCase{"http://x/y", "1a:b", "http://x/1a:b"},
    ParseCase{"http://x/a", "http:", "http://x/a"},
    ParseCase{"https://x/a", "http:", nullptr},
    ParseCase{"http://x/a/b", "http:foo", "http://x/a/foo"},
    ParseCase{"http://x/", "https:foo", "https://foo/"},
    ParseCase{nullptr, "http:\\\\foo\\bar", "http://foo/bar"},
    ParseCase{nullptr, "HTTP://////foo/", "http://foo/"}));

INSTANTIATE_TEST_SUITE_P(Whitespace, HrefTest, ::testing::Values(
    ParseCase{nullptr, "  \x01http://example.com/ \x1f ", "http://example.com/"},
    ParseCase{nullptr, "ht\ttp://ex\nample.com/a\rb", "http://example.com/ab"},
    ParseCase{nullptr, "http://example.com/a b", "http://example.com/a%20b"},
    ParseCase{nullptr, "http://exa mple.com", nullptr},
    ParseCase{nullptr, "sc:a b", "sc:a b"},
    ParseCase{nullptr, "\xff:x", nullptr},
    // Bytes that are not UTF-8 read as U+FFFD, like the decoder reads them.
    ParseCase{nullptr, "http://h/\xff\xe2\x82", "http://h/%EF%BF%BD%EF%BF%BD"}));

INSTANTIATE_TEST_SUITE_P(Credentials, HrefTest, ::testing::Values(
    ParseCase{nullptr, "http://user:pass@h/", "http://user:pass@h/"},
    ParseCase{nullptr, "http://a:b@c:d@h/", "http://a:b%40c%3Ad@h/"},
    ParseCase{nullptr, "http://a@b@h/", "http://a%40b@h/"},
    ParseCase{nullptr, "http://:@h/", "http://h/"},
    ParseCase{nullptr, "http://:pass@h/", "http://:pass@h/"},
    ParseCase{nullptr, "http://us er;x[y]@h/", "http://us%20er%3Bx%5By%5D@h/"},
    ParseCase{nullptr, "http://@/", nullptr},
    ParseCase{nullptr, "http://user@/x", nullptr},
    ParseCase{nullptr, "sc://user@", nullptr},
    ParseCase{nullptr, "http://a/b@c", "http://a/b@c"}));

INSTANTIATE_TEST_SUITE_P(Ports, HrefTest, ::testing::Values(
    ParseCase{nullptr, "http://h:80/", "http://h/"},
    ParseCase{nullptr, "https://h:443/", "https://h/"},
    ParseCase{nullptr, "ws://h:80/", "ws://h/"},
    ParseCase{nullptr, "wss://h:443/", "wss://h/"},
    ParseCase{nullptr, "ftp://h:21/", "ftp://h/"},
    ParseCase{nullptr, "ws://h:443/", "ws://h:443/"},
    ParseCase{nullptr, "sc://h:80/", "sc://h:80/"},
    ParseCase{nullptr, "http://h:00080/", "http://h/"},
    ParseCase{nullptr, "http://h:0/", "http://h:0/"},
    ParseCase{nullptr, "http://h:65535/", "http://h:65535/"},
    ParseCase{nullptr, "http://h:65536/", nullptr},
    ParseCase{nullptr, "http://h:99999999999999999999/", nullptr},
    ParseCase{nullptr, "http://h:/", "http://h/"},
    ParseCase{nullptr, "http://h:8a/", nullptr},
    ParseCase{nullptr, "http://:80/", nullptr},
    ParseCase{nullptr, "sc://:80/", nullptr},
    ParseCase{nullptr, "file://h:80/", nullptr}));

INSTANTIATE_TEST_SUITE_P(Paths, HrefTest, ::testing::Values(
    ParseCase{nullptr, "http://h/a/./b/../c", "http://h/a/c"},
    ParseCase{nullptr, "http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
    ParseCase{nullptr, "http://h/a/.%2E/b", "http://h/b"},
    ParseCase{nullptr, "http://h/a/..", "http://h/"},
    ParseCase{nullptr, "http://h/../../../a", "http://h/a"},
    ParseCase{nullptr, "http://h/...", "http://h/..."},
    ParseCase{nullptr, "http://h/a\\b\\..\\c", "http://h/a/c"},
    ParseCase{nullptr, "sc://h/a\\b\\..\\c", "sc://h/a\\b\\..\\c"},
    ParseCase{nullptr, "http://h/a b<>\"`{}|^", "http://h/a%20b%3C%3E%22%60%7B%7D|^"},
    ParseCase{nullptr, "http://h/%zz%2", "http://h/%zz%2"},
    ParseCase{nullptr, "http://h/\xc3\xa9\x01\x7f", "http://h/%C3%A9%01%7F"},
    ParseCase{nullptr, "sc://h", "sc://h"},
    ParseCase{nullptr, "sc://h/..", "sc://h/"},
    ParseCase{nullptr, "sc:/..", "sc:/"},
    // A path starting with an empty segment gets "/." so it does not read
    // as an authority.
    ParseCase{nullptr, "web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
    ParseCase{nullptr, "web+demo:/..//not-a-host/", "web+demo:/.//not-a-host/"},
    ParseCase{nullptr, "web+demo://h/.//x", "web+demo://h//x"}));

INSTANTIATE_TEST_SUITE_P(OpaquePaths, HrefTest, ::testing::Values(
    ParseCase{nullptr, "mailto:a@b?subject=hi there#f", "mailto:a@b?subject=hi%20there#f"},
    ParseCase{nullptr, "sc:a\x01\x7f\xc3\xa9", "sc:a%01%7F%C3%A9"},
    ParseCase{nullptr, "javascript:alert(\"x y\")", "javascript:alert(\"x y\")"},
    ParseCase{"sc:a", "#f", "sc:a#f"},
    ParseCase{"sc:a", "", nullptr},
    ParseCase{"sc:a", "x", nullptr},
    ParseCase{"sc:a", "x#y", nullptr},
    ParseCase{"sc:a", "?q", nullptr}));

INSTANTIATE_TEST_SUITE_P(QueryAndFragment, HrefTest, ::testing::Values(
    ParseCase{nullptr, "http://h/?a='b'", "http://h/?a=%27b%27"},
    ParseCase{nullptr, "sc://h/?a='b'", "sc://h/?a='b'"},
    ParseCase{nullptr, "http://h/?\"<>`x y", "http://h/?%22%3C%3E`x%20y"},
    ParseCase{nullptr, "http://h/#x y<>\"`{", "http://h/#x%20y%3C%3E%22%60{"},
    ParseCase{nullptr, "http://h/a?b#c?d#e", "http://h/a?b#c?d#e"},
    ParseCase{nullptr, "http://h/?#", "http://h/?#"}));

// The reference resolution examples of RFC 3986 section 5.4, as the URL
// Standard resolves them.
INSTANTIATE_TEST_SUITE_P(Relative, HrefTest, ::testing::Values(
    ParseCase{"http://a/b/c/d;p?q", "g:h", "g:h"},
    ParseCase{"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
    ParseCase{"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
    ParseCase{"http://a/b/c/d;p?q", "/g", "http://a/g"},
    ParseCase{"http://a/b/c/d;p?q", "//g", "http://g/"},
    ParseCase{"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
    ParseCase{"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
    ParseCase{"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
    ParseCase{"http://a/b/c/d;p?q", "..", "http://a/b/"},
    ParseCase{"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
    ParseCase{"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
    ParseCase{"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
    ParseCase{"http://a/b/c/d;p?q", "\\\\g", "http://g/"},
    ParseCase{"http://a/b/c/d;p?q", "http:/g", "http://a/g"},
    ParseCase{"http://example.com/", "\tfoo\t/bar", "http://example.com/foo/bar"},
    ParseCase{"http://h/a?", "", "http://h/a?"},
    ParseCase{"http://h/a?", "#f", "http://h/a?#f"},
    ParseCase{"sc://h/a/b", "..", "sc://h/"},
    ParseCase{"sc://h/a/b", "//c", "sc://c"},
    ParseCase{"not a url", "/x", nullptr}));

INSTANTIATE_TEST_SUITE_P(Files, HrefTest, ::testing::Values(
    ParseCase{nullptr, "file://localhost/x", "file:///x"},
    ParseCase{nullptr, "file://LOCALHOST/x", "file:///x"},
    ParseCase{nullptr, "file://host/x", "file://host/x"},
    ParseCase{nullptr, "file://user@h/x", nullptr},
    ParseCase{nullptr, "file:C|/x", "file:///C:/x"},
    ParseCase{nullptr, "file://C|/x", "file:///C:/x"},
    ParseCase{nullptr, "file:///C:/../..", "file:///C:/"},
    ParseCase{nullptr, "file:///C:x/../y", "file:///y"},
    ParseCase{nullptr, "file:c:\\foo\\bar", "file:///c:/foo/bar"},
    ParseCase{nullptr, "\\\\server\\share\\file", nullptr},
    ParseCase{nullptr, "file:\\\\server\\share", "file://server/share"},
    ParseCase{nullptr, "file:", "file:///"},
    ParseCase{nullptr, "file://xn--tda/", "file://xn--tda/"},
    ParseCase{"file:///C:/a/b", "..", "file:///C:/"},
    ParseCase{"file:///C:/a/b", "/x", "file:///C:/x"},
    ParseCase{"file:///C:/a/b", "//host/x", "file://host/x"},
    ParseCase{"file:///C:/a/b", "D|", "file:///D:"},
    ParseCase{"file:///r:9", "/x", "file:///x"},
    ParseCase{"file:///x/y", "C|?q", "file:///C:?q"},
    ParseCase{"file://h/a/b?x#y", "", "file://h/a/b?x"},
    ParseCase{"file://h/a/b?x#y", "x", "file://h/a/x"},
    ParseCase{"http://h/", "file:x", "file:///x"}));

TEST(UrlComponents, AbsoluteUrlWithEverything) {
    const auto url = Url::parse("HTTPS://us%65r:p%40ss@Login.Example.COM:8443/a/b?x=1&y#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_TRUE(url->is_special());
    EXPECT_EQ(url->username(), "us%65r");
    EXPECT_EQ(url->password(), "p%40ss");
    EXPECT_TRUE(url->has_host());
    EXPECT_EQ(url->host(), "login.example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->pathname(), "/a/b");
    EXPECT_FALSE(url->has_opaque_path());
    EXPECT_EQ(url->query(), "x=1&y");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->protocol(), "https:");
    EXPECT_EQ(url->host_port(), "login.example.com:8443");
    EXPECT_EQ(url->port_text(), "8443");
    EXPECT_EQ(url->search(), "?x=1&y");
    EXPECT_EQ(url->hash(), "#frag");
    EXPECT_EQ(url->origin(), "https://login.example.com:8443");
}

TEST(UrlComponents, EmptyAndAbsentQueryAndFragmentDiffer) {
    const auto empty = Url::parse("http://h/p?#");
    const auto absent = Url::parse("http://h/p");
    ASSERT_TRUE(empty && absent);
    EXPECT_EQ(empty->query(), std::optional<std::string_view>(""));
    EXPECT_EQ(empty->fragment(), std::optional<std::string_view>(""));
    EXPECT_EQ(absent->query(), std::nullopt);
    EXPECT_EQ(absent->fragment(), std::nullopt);
    // The browser views do not tell them apart.
    EXPECT_EQ(empty->search(), "");
    EXPECT_EQ(empty->hash(), "");
}

TEST(UrlComponents, NullHostEmptyHostAndOpaquePath) {
    const auto null_host = Url::parse("sc:/a");
    const auto empty_host = Url::parse("sc:///a");
    const auto opaque = Url::parse("mailto:someone@example.com");
    ASSERT_TRUE(null_host && empty_host && opaque);
    EXPECT_FALSE(null_host->has_host());
    EXPECT_TRUE(empty_host->has_host());
    EXPECT_EQ(empty_host->host(), "");
    EXPECT_FALSE(opaque->has_host());
    EXPECT_TRUE(opaque->has_opaque_path());
    EXPECT_EQ(opaque->pathname(), "someone@example.com");
    EXPECT_FALSE(opaque->is_special());
}

TEST(UrlComponents, PathnameLeavesOutTheDotPrefix) {
    const auto url = Url::parse("web+demo:/..//not-a-host/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "web+demo:/.//not-a-host/");
    EXPECT_EQ(url->pathname(), "//not-a-host/");
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pathname(), "//not-a-host/");
}

TEST(UrlComponents, DefaultPortIsNotAPort) {
    const auto url = Url::parse("https://orvane.fr:443/dashboard?source=desktop");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->port(), std::nullopt);
    EXPECT_EQ(url->port_text(), "");
    EXPECT_EQ(url->host_port(), "orvane.fr");
}

TEST(UrlComponents, StringBaseOverloadAndEquality) {
    const auto a = Url::parse("/nouveautes", "https://orvane.fr");
    const auto b = Url::parse("https://ORVANE.fr:443/nouveautes");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_FALSE(Url::parse("/x", "not a url"));
}

struct OriginCase {
    const char* input;
    const char* origin;
};

class OriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginTest, AsciiSerialisation) {
    const auto url = Url::parse(GetParam().input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->origin(), GetParam().origin);
}

INSTANTIATE_TEST_SUITE_P(Origins, OriginTest, ::testing::Values(
    OriginCase{"https://user:pw@orvane.fr:443/x?y#z", "https://orvane.fr"},
    OriginCase{"http://[::1]:8080/", "http://[::1]:8080"},
    OriginCase{"ws://h:81/", "ws://h:81"},
    OriginCase{"ftp://h/", "ftp://h"},
    OriginCase{"https://münchen.de/", "https://xn--mnchen-3ya.de"},
    OriginCase{"file:///C:/x", "null"},
    OriginCase{"orvane://auth?code=x", "null"},
    OriginCase{"data:text/plain,x", "null"},
    OriginCase{"blob:https://a.com:8080/uuid", "https://a.com:8080"},
    OriginCase{"blob:http://a.com/x", "http://a.com"},
    OriginCase{"blob:file:///x", "null"},
    OriginCase{"blob:ftp://a/x", "null"},
    OriginCase{"blob:blob:https://a/x", "null"},
    OriginCase{"blob:x", "null"}));

// Parsing a serialisation gives it back: the standard's round-trip property,
// over the whole hand-picked corpus.
TEST(UrlRoundTrip, HrefParsesToItself) {
    std::ifstream corpus(ORVANE_URL_CORPUS);
    ASSERT_TRUE(corpus) << ORVANE_URL_CORPUS;
    std::string line;
    int checked = 0;
    while (std::getline(corpus, line)) {
        if (line.empty() || line.starts_with("//")) continue;
        const auto c = nlohmann::json::parse(line);
        const std::string input = c.back();
        const std::optional<Url> url =
            c.size() == 2 ? Url::parse(input, c.front().get<std::string>()) : Url::parse(input);
        if (!url) continue;
        const std::optional<Url> again = Url::parse(url->href());
        ASSERT_TRUE(again) << url->href();
        EXPECT_EQ(again->href(), url->href());
        EXPECT_EQ(again->pathname(), url->pathname()) << url->href();
        ++checked;
    }
    EXPECT_GT(checked, 300);
}

TEST(UrlThreads, ParsersOnSeveralThreadsDoNotInterfere) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://orvane.fr/dashboard?source=desktop", "https://orvane.fr/dashboard?source=desktop"},
        {"HTTP://A.b/../c", "http://a.b/c"},
        {"orvane://auth?code=ABC", "orvane://auth?code=ABC"},
        {"https://münchen.de/x y", "https://xn--mnchen-3ya.de/x%20y"},
    };
    std::vector<std::thread> threads;
    std::vector<int> wrong(cases.size(), 0);
    for (std::size_t t = 0; t < cases.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const auto url = Url::parse(cases[t].first);
                if (!url || url->href() != cases[t].second) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (std::size_t t = 0; t < cases.size(); ++t) EXPECT_EQ(wrong[t], 0) << cases[t].first;
}

}  // namespace
}  // namespace orvane
