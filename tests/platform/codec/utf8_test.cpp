// The one UTF-8 decoder that the URL parser, the signature texts and the
// notification texts share.

#include <gtest/gtest.h>

#include "platform/codec/utf8.hpp"

namespace orvane {
namespace {

TEST(Utf8, ValidityFollowsTheWellFormedTable) {
    struct Case {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"l'été \xE2\x80\xAF \xF0\x9F\x93\x9E", true},
        {"\xF4\x8F\xBF\xBF", true},        // U+10FFFF
        {"\xC0\xAF", false},               // overlong '/'
        {"\xE0\x9F\xBF", false},           // overlong three-byte form
        {"\xED\xA0\x80", false},           // a surrogate
        {"\xF4\x90\x80\x80", false},       // above U+10FFFF
        {"\xE2\x80", false},               // cut short
        {"\x80", false},                   // a lone continuation byte
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, EachMaximalInvalidSubpartBecomesOneReplacementCharacter) {
    struct Case {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"a\xE2\x80" "b", "a\xEF\xBF\xBD" "b"},                         // one subpart, one U+FFFD
        {"\xF0\x9F\x93", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                       // two bytes that start nothing
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"ok \xC3\xA9", "ok \xC3\xA9"},
    };
    for (const auto& c : cases) {
        std::string out;
        utf8_repair_append(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(Utf8, DecodesAndEncodesEveryLength) {
    for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F4DE'}) {
        std::string text;
        append_utf8(text, cp);
        std::size_t i = 0;
        bool valid = true;
        EXPECT_EQ(utf8_next(text, i, &valid), cp);
        EXPECT_TRUE(valid);
        EXPECT_EQ(i, text.size());
    }
}

TEST(Utf8, ScriptTextConvertsWholeOrNotAtAll) {
    struct Case {
        std::u16string_view in;
        std::optional<std::string_view> out;
    } cases[] = {
        {u"", ""},
        {u"open_app", "open_app"},
        {u"l'\u00E9t\u00E9 \u20AC", "l'\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
        {u"\U0001F4DE", "\xF0\x9F\x93\x9E"},                 // a surrogate pair
        {std::u16string_view(u"a\0b", 3), std::string_view("a\0b", 3)},
        {u"open_app\xD800", std::nullopt},                    // a lead surrogate at the end
        {u"a\xD800" u"b", std::nullopt},                       // a lead surrogate before a letter
        {u"a\xDC00", std::nullopt},                           // a trail surrogate alone
        {u"\xDC00\xD800", std::nullopt},                      // a pair in the wrong order
    };
    for (const auto& c : cases) {
        const auto out = utf16_to_utf8(c.in);
        ASSERT_EQ(out.has_value(), c.out.has_value());
        if (out) {
            EXPECT_EQ(*out, *c.out);
        }
    }
}

}  // namespace
}  // namespace orvane
