// The cookie parser reads Set-Cookie text as a browser does.

#include <gtest/gtest.h>

#include <limits>

#include "platform/codec/cookie.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(CookieParser, ReadsEveryAttributeOfAFullCookie) {
    // The domain is lowercased. The name and value, dashes and underscores included, are kept as
    // written. Max-Age is read in seconds.
    auto cookie = parse_cookie(
        "__Host-orvane-app-verifier=abc-_9; Domain=Orvane.FR; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=600");
    // The result carries an error when parsing fails, and its message is printed for the first
    // cookie that is refused.
    ASSERT_TRUE(cookie) << cookie.error().message;
    CookieRecord expected{"__Host-orvane-app-verifier", "abc-_9", "orvane.fr", "/", true, true, CookieSameSite::lax,
                          600s};
    EXPECT_EQ(*cookie, expected);
}

TEST(CookieParser, AttributesAsABrowserReadsThem) {
    struct Case {
        const char* text;
        CookieRecord expected;
    };
    // The designated initialisers leave every other field at its default, which is what a bare
    // "a=b" yields. Spaces around the name and value are trimmed, and the value is split only at
    // the first "=". An attribute with an unusable value is dropped as if absent. A negative
    // Max-Age becomes 0, and an oversized one saturates at the largest 64-bit count of seconds.
    const Case cases[] = {
        {"a=b", {.name = "a", .value = "b"}},
        {" a = b ;path=/x", {.name = "a", .value = "b", .path = "/x"}},
        {"a=", {.name = "a", .value = ""}},
        {"a=b=c", {.name = "a", .value = "b=c"}},
        // Names of attributes in any case; a leading dot of the domain dropped.
        {"a=b; DOMAIN=.Example.COM; secure; HTTPONLY",
         {.name = "a", .value = "b", .domain = "example.com", .secure = true, .http_only = true}},
        {"a=b; samesite=strict", {.name = "a", .value = "b", .same_site = CookieSameSite::strict}},
        {"a=b; SameSite=None", {.name = "a", .value = "b", .same_site = CookieSameSite::none}},
        // Values the browser cannot use leave the attribute out.
        {"a=b; SameSite=sometimes; Path=relative; Domain=; Max-Age=ten", {.name = "a", .value = "b"}},
        {"a=b; Max-Age=1e3", {.name = "a", .value = "b"}},
        {"a=b; Max-Age=-5", {.name = "a", .value = "b", .max_age = 0s}},
        {"a=b; Max-Age=99999999999999999999999",
         {.name = "a", .value = "b", .max_age = std::chrono::seconds(std::numeric_limits<std::int64_t>::max())}},
        // Unknown attributes are ignored; the last of a repeated one holds.
        {"a=b; Priority=High; Path=/one; Path=/two", {.name = "a", .value = "b", .path = "/two"}},
    };
    for (const auto& c : cases) {
        auto cookie = parse_cookie(c.text);
        ASSERT_TRUE(cookie) << c.text << ": " << cookie.error().message;
        EXPECT_EQ(*cookie, c.expected) << c.text;
    }
}

TEST(CookieParser, RefusesTextsThatAreNoCookie) {
    // "a=" followed by kMaxCookieText bytes is two bytes over the limit, so its length alone must
    // be enough to refuse it.
    const std::string too_long = "a=" + std::string(kMaxCookieText, 'x');
    // The cookie is refused when it is empty, lacks "=", or has a name that is empty, even after
    // trimming. A newline, a DEL byte or an embedded NUL also refuses it. The length-5 constructor
    // keeps the NUL, which a C string would cut off.
    for (std::string text : {std::string(""), std::string("novalue"), std::string("=b"), std::string(" =b; Path=/"),
                             std::string("a=b\nSet-Cookie: c=d"), std::string("a=b\x7f"), std::string("a\0b=c", 5),
                             too_long}) {
        EXPECT_FALSE(parse_cookie(text)) << text;
    }
}

}  // namespace
}  // namespace orvane
