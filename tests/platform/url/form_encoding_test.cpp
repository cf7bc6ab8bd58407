/*
 * Checks the form-urlencoded decoder and encoder against tables of cases, each compared as a whole
 * ordered pair list or a whole output string. The parse cases cover splitting on '&' and the first
 * '=', plus and percent decoding, and how bytes that are not UTF-8 turn into replacement
 * characters. The serialise cases cover which bytes are escaped. A round-trip test ties the two
 * together, and a last test feeds the query of a parsed Url to the decoder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/url/url.hpp"

namespace orvane {
namespace {

// Input text and the pairs expected from it, in order and with duplicates kept.
struct FormParseCase {
    const char* input;
    std::vector<FormPair> pairs;
};

// Lets gtest name a failing case by its raw input instead of dumping the struct's bytes.
void PrintTo(const FormParseCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class FormParseTest : public ::testing::TestWithParam<FormParseCase> {};

TEST_P(FormParseTest, DecodesPairsInOrder) {
    EXPECT_EQ(form_urlencoded_parse(GetParam().input), GetParam().pairs);
}

// Empty sequences between '&' are dropped, and a name without '=' gets an empty value. Only the
// first '=' splits a pair, and '?' and '#' are ordinary characters here.
INSTANTIATE_TEST_SUITE_P(Pairs, FormParseTest, ::testing::Values(
    FormParseCase{"", {}},
    FormParseCase{"&&", {}},
    FormParseCase{"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
    FormParseCase{"a=1&a=2&b", {{"a", "1"}, {"a", "2"}, {"b", ""}}},
    FormParseCase{"a=b=c", {{"a", "b=c"}}},
    FormParseCase{"=b&=", {{"", "b"}, {"", ""}}},
    FormParseCase{"?a=b", {{"?a", "b"}}},
    FormParseCase{"a=b#c", {{"a", "b#c"}}}));

// A '%' not followed by two hex digits stays as it is, so "%%41" keeps the first '%' and decodes
// the rest to "%A". A raw UTF-8 sequence that follows a cut-short escaped sequence is kept after
// that sequence's replacement.
INSTANTIATE_TEST_SUITE_P(Decoding, FormParseTest, ::testing::Values(
    FormParseCase{"a+b=c+d", {{"a b", "c d"}}},
    FormParseCase{"a%20b=c%2Bd", {{"a b", "c+d"}}},
    FormParseCase{"%zz=%2&%=%%41", {{"%zz", "%2"}, {"%", "%A"}}},
    FormParseCase{"%C3%A9t%C3%A9=%E2%82%AC", {{"\xc3\xa9t\xc3\xa9", "\xe2\x82\xac"}}},
    FormParseCase{"a=%00", {{"a", std::string("\0", 1)}}},
    // Bytes that are not UTF-8 become U+FFFD, one per maximal invalid part.
    FormParseCase{"%FF", {{"\xef\xbf\xbd", ""}}},
    FormParseCase{"%C0%AF", {{"\xef\xbf\xbd\xef\xbf\xbd", ""}}},
    FormParseCase{"%E2%82", {{"\xef\xbf\xbd", ""}}},
    FormParseCase{"%E2%82a", {{"\xef\xbf\xbd" "a", ""}}},
    FormParseCase{"%ED%A0%80", {{"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", ""}}},
    FormParseCase{"%F4%90%80%80", {{"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", ""}}},
    FormParseCase{"%C3\xc3\xa9", {{"\xef\xbf\xbd\xc3\xa9", ""}}}));

struct FormSerializeCase {
    std::vector<FormPair> pairs;
    const char* output;
};

class FormSerializeTest : public ::testing::TestWithParam<FormSerializeCase> {};

TEST_P(FormSerializeTest, Serialises) {
    EXPECT_EQ(form_urlencoded_serialize(GetParam().pairs), GetParam().output);
}

// Space becomes '+', while '+', '&', '=' and '~!'()' are escaped, so values holding them survive.
// Letters, digits and '*', '-', '.', '_' stay bare, and a byte that is not UTF-8 is written as the
// escaped replacement character.
INSTANTIATE_TEST_SUITE_P(Pairs, FormSerializeTest, ::testing::Values(
    FormSerializeCase{{}, ""},
    FormSerializeCase{{{"", ""}}, "="},
    FormSerializeCase{{{"a b", "c+d"}, {"e&f", "g=h"}}, "a+b=c%2Bd&e%26f=g%3Dh"},
    FormSerializeCase{{{"*-._", "~!'()"}}, "*-._=%7E%21%27%28%29"},
    FormSerializeCase{{{"n", "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 ok"}}, "n=%C3%A9t%C3%A9+%E2%80%94+ok"},
    FormSerializeCase{{{"x", std::string("\0\x7f", 2)}}, "x=%00%7F"},
    FormSerializeCase{{{"x", "\xff"}}, "x=%EF%BF%BD"},
    // What the sign-in hand-off and the update pill build.
    FormSerializeCase{{{"provider", "google"}, {"challenge", "aZ09-_xyz"}}, "provider=google&challenge=aZ09-_xyz"},
    FormSerializeCase{{{"version", "1.2.3"}, {"notes", "Corrections : \xc2\xab mise \xc3\xa0 jour \xc2\xbb"}},
                      "version=1.2.3&notes=Corrections+%3A+%C2%AB+mise+%C3%A0+jour+%C2%BB"}));

// Pairs holding every delimiter, an empty pair, a newline and a repeated name must come back
// unchanged and in order after serialising and then parsing.
TEST(FormEncoding, SerialisedPairsParseBack) {
    const std::vector<FormPair> pairs = {
        {"a b&c", "=+%"}, {"", ""}, {"\xf0\x9f\x98\x80", "line\nbreak"}, {"dup", "1"}, {"dup", "2"}};
    EXPECT_EQ(form_urlencoded_parse(form_urlencoded_serialize(pairs)), pairs);
}

// query() goes to the decoder as it is, so it must exclude the '?'. Otherwise the first name would
// come out as "?lancer", as the "?a=b" parse case shows.
TEST(FormEncoding, QueryOfAParsedUrl) {
    const auto url = Url::parse("https://orvane.fr/connexion-app?lancer=microsoft&x=%C3%A9+t");
    ASSERT_TRUE(url && url->query());
    const std::vector<FormPair> expected = {{"lancer", "microsoft"}, {"x", "\xc3\xa9 t"}};
    EXPECT_EQ(form_urlencoded_parse(*url->query()), expected);
}

}  // namespace
}  // namespace orvane
