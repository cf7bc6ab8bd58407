/*
 * Parses whole URLs and checks the serialised host, or that the parse fails, over tables for IPv4,
 * IPv6, plain domains and internationalised names. The special http scheme runs the full host
 * parser, while the sc scheme keeps an opaque host. A separate table and two tests drive the
 * Punycode encoder and decoder directly, in both directions.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/url/punycode.hpp"
#include "platform/url/url.hpp"

namespace orvane {
namespace {

struct HostCase {
    const char* input;  // parsed as the URL input
    const char* host;   // serialised host, nullptr: the URL fails
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class HostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostTest, ParsesTo) {
    const HostCase& c = GetParam();
    const auto url = Url::parse(c.input);
    // A null expected host means the whole URL must fail to parse.
    if (c.host == nullptr) {
        EXPECT_FALSE(url) << "parsed, host " << url->host();
    } else {
        ASSERT_TRUE(url);
        // The host is compared in serialised form, so IPv6 keeps its brackets and IPv4 is written
        // in dotted decimal.
        EXPECT_EQ(url->host(), c.host);
    }
}

INSTANTIATE_TEST_SUITE_P(Ipv4, HostTest, ::testing::Values(
    HostCase{"http://127.0.0.1/", "127.0.0.1"},
    HostCase{"http://0x7f.0.0.1/", "127.0.0.1"},
    HostCase{"http://0177.0.0.1/", "127.0.0.1"},
    HostCase{"http://2130706433/", "127.0.0.1"},
    HostCase{"http://0x7F000001/", "127.0.0.1"},
    HostCase{"http://127.1/", "127.0.0.1"},
    HostCase{"http://1.2.3.4./", "1.2.3.4"},
    HostCase{"http://1.16777215/", "1.255.255.255"},
    HostCase{"http://0x/", "0.0.0.0"},
    HostCase{"http://4294967295/", "255.255.255.255"},
    HostCase{"http://%31%32%37.0.0.1/", "127.0.0.1"},
    HostCase{"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1/", "127.0.0.1"},  // full-width digits
    HostCase{"http://4294967296/", nullptr},
    HostCase{"http://1.16777216/", nullptr},
    HostCase{"http://256.0.0.1/", nullptr},
    HostCase{"http://1.2.3.4../", "1.2.3.4.."},  // ends in an empty label: a domain
    HostCase{"http://1.2.3.4../", "1.2.3.4.."},  // ends in an empty label: a domain
    HostCase{"http://09/", nullptr},
    HostCase{"http://999999999999999999999999/", nullptr},
    HostCase{"http://foo.09/", nullptr},
    // Not ending in a number: a domain, not an address.
    HostCase{"http://0xg/", "0xg"},
    HostCase{"http://1.0xg/", "1.0xg"},
    HostCase{"sc://127.1/", "127.1"}));

// The longest run of zero pieces is compressed, the first one on a tie, and a single zero never
// is: 1:0:0:2:0:0:0:3 has runs of two and three, so the three become ::. Hex is lower-cased, and
// an embedded dotted address becomes two pieces, 192.168 as c0a8 and 0.1 as 1. Failures include
// nine pieces, a second ::, a lone leading or trailing colon, a five-digit piece, bad embedded
// addresses and broken brackets, under sc too.
INSTANTIATE_TEST_SUITE_P(Ipv6, HostTest, ::testing::Values(
    HostCase{"http://[::1]/", "[::1]"},
    HostCase{"http://[::]/", "[::]"},
    HostCase{"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
    HostCase{"http://[0:0:1:0:0:2:0:0]/", "[::1:0:0:2:0:0]"},
    HostCase{"http://[1:0:1:0:1:0:1:0]/", "[1:0:1:0:1:0:1:0]"},
    HostCase{"http://[FFFF::AbCd]/", "[ffff::abcd]"},
    HostCase{"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
    HostCase{"http://[1:2:3:4:5:6:1.2.3.4]/", "[1:2:3:4:5:6:102:304]"},
    HostCase{"sc://[::1]/", "[::1]"},
    HostCase{"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr},
    HostCase{"http://[::1.2.3]/", nullptr},
    HostCase{"http://[::01.2.3.4]/", nullptr},
    HostCase{"http://[::256.0.0.1]/", nullptr},
    HostCase{"http://[1::2::3]/", nullptr},
    HostCase{"http://[:1]/", nullptr},
    HostCase{"http://[1:]/", nullptr},
    HostCase{"http://[12345::]/", nullptr},
    HostCase{"http://[::1/", nullptr},
    HostCase{"http://[::1]x/", nullptr},
    HostCase{"http://[]/", nullptr},
    HostCase{"sc://[1:2]/", nullptr}));

// Special-scheme domains are lower-cased and keep a trailing dot, underscores, asterisks and stray
// hyphens. They fail on space, '%', '<', '^', '|', NUL and DEL, even when these are
// percent-encoded. Under sc the host keeps its case, '%' and '$', and non-ASCII bytes are
// percent-encoded, yet '<' still fails.
INSTANTIATE_TEST_SUITE_P(Domains, HostTest, ::testing::Values(
    HostCase{"http://EXAMPLE.com./", "example.com."},
    HostCase{"http://a_b*c.com/", "a_b*c.com"},
    HostCase{"http://ab--c.-d-.com/", "ab--c.-d-.com"},
    HostCase{"http://a%20b/", nullptr},
    HostCase{"http://a%25b/", nullptr},
    HostCase{"http://a<b/", nullptr},
    HostCase{"http://a^b/", nullptr},
    HostCase{"http://a|b/", nullptr},
    HostCase{"http://a%00b/", nullptr},
    HostCase{"http://a%7Fb/", nullptr},
    HostCase{"http://\xc2\xad/", nullptr},  // only a soft hyphen, which maps to nothing
    HostCase{"sc://a%b$c/", "a%b$c"},
    HostCase{"sc://\xc3\xb1/", "%C3%B1"},
    HostCase{"sc://UPPER/", "UPPER"},
    HostCase{"sc://a<b/", nullptr}));

// Hosts are percent-decoded, mapped, normalised and Punycode-encoded label by label. Labels
// already in xn-- form are lower-cased and checked by decoding them, and each case's comment names
// the rule it exercises.
INSTANTIATE_TEST_SUITE_P(Idna, HostTest, ::testing::Values(
    HostCase{"http://m\xc3\xbcnchen.de/", "xn--mnchen-3ya.de"},
    HostCase{"http://M\xc3\x9cNCHEN.DE/", "xn--mnchen-3ya.de"},
    HostCase{"http://XN--MNCHEN-3YA.de/", "xn--mnchen-3ya.de"},
    HostCase{"http://%C3%BC.com/", "xn--tda.com"},
    HostCase{"http://fa\xc3\x9f.de/", "xn--fa-hia.de"},             // deviation kept
    HostCase{"http://\xcf\x82.com/", "xn--3xa.com"},                // final sigma kept
    HostCase{"http://\xe1\xba\x9e.de/", "ss.de"},                   // capital sharp s maps to ss
    HostCase{"http://\xf0\x9f\x92\xa9.la/", "xn--ls8h.la"},         // emoji: valid in UTS #46
    HostCase{"http://\xef\xbd\x85x.com/", "ex.com"},                // full-width letter
    HostCase{"http://a\xe3\x80\x82" "b/", "a.b"},                   // ideographic full stop
    HostCase{"http://e\xcc\x81.com/", "xn--9ca.com"},               // NFC
    HostCase{"http://a\xc2\xad" "b.com/", "ab.com"},                // ignored code point
    HostCase{"http://ab--\xc3\xbc.com/", "xn--ab---3ra.com"},       // CheckHyphens=false
    HostCase{"http://-\xc3\xbc.com/", "xn----eha.com"},
    HostCase{"http://\xc3\xbc_b.com/", "xn--_b-wka.com"},           // UseSTD3ASCIIRules=false
    HostCase{"http://xn--ls8h.la/", "xn--ls8h.la"},
    HostCase{"http://xn--abc-/", "xn--abc-"},
    HostCase{"http://\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.com/", "xn--9dbne9b.com"},
    HostCase{"http://\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xe0\xa4\xb7.com/", "xn--11b2ezcw70k.com"},  // ZWJ after virama
    HostCase{"http://\xd8\xa8\xe2\x80\x8c\xd8\xa8.com/", "xn--ngba799q.com"},                        // ZWNJ in joining context
    HostCase{"http://xn--/", nullptr},
    HostCase{"http://xn--a/", nullptr},                             // decodes to U+0080, disallowed
    HostCase{"http://xn--e-xbb.com/", nullptr},                      // decodes to "e" U+0301, not NFC
    HostCase{"http://xn--\xc3\xbc.com/", nullptr},
    HostCase{"http://%FC.com/", nullptr},                           // not UTF-8
    HostCase{"http://\xef\xbf\xbd.com/", nullptr},                  // U+FFFD is disallowed
    HostCase{"http://\xcc\x81" "a.com/", nullptr},                  // leading combining mark
    HostCase{"http://a\xe2\x80\x8c" "b.com/", nullptr},             // ZWNJ without context
    HostCase{"http://a\xe2\x80\x8d" "b.com/", nullptr},             // ZWJ without virama
    HostCase{"http://\xd8\xa8\xe2\x80\x8c" "1\xd8\xa8.com/", nullptr},  // a non-joining digit breaks the context
    // CheckBidi: every label of a domain with an RTL label follows RFC 5893.
    HostCase{"http://1.\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d/", nullptr},
    HostCase{"http://a\xd7\xa9.com/", nullptr},
    HostCase{"http://\xd7\xa9" "a.com/", nullptr},
    HostCase{"http://\xd7\xa9-.com/", nullptr},
    HostCase{"http://\xd9\xa1.com/", nullptr},
    HostCase{"http://\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d" "1.com/", "xn--1-9hcuf1d.com"}));

// RFC 3492 section 7.1 samples.
struct PunycodeCase {
    // Code points of the label, null-terminated so that an empty sample can be written.
    const char32_t* unicode;
    // The Punycode form, without the xn-- prefix.
    const char* encoded;
};

class PunycodeTest : public ::testing::TestWithParam<PunycodeCase> {};

// Each sample is checked both ways: the code points must encode to the text, and the text must
// decode back to the same code points.
TEST_P(PunycodeTest, EncodesAndDecodes) {
    std::string encoded;
    ASSERT_TRUE(url_detail::punycode_encode(GetParam().unicode, encoded));
    EXPECT_EQ(encoded, GetParam().encoded);
    std::u32string decoded;
    ASSERT_TRUE(url_detail::punycode_decode(GetParam().encoded, decoded));
    EXPECT_EQ(decoded, GetParam().unicode);
}

// An input of only basic code points, like the dollar sample, encodes as itself plus a trailing
// '-' delimiter. An empty label encodes to empty text.
INSTANTIATE_TEST_SUITE_P(Rfc3492, PunycodeTest, ::testing::Values(
    PunycodeCase{U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
                 "egbpdaj6bu4bxfgehfvwxn"},
    PunycodeCase{U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
    PunycodeCase{U"Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},
    PunycodeCase{U"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B2", "2-u9tlzr9756bt3uc0v"},
    PunycodeCase{U"-> $1.00 <-", "-> $1.00 <--"},
    PunycodeCase{U"", ""},
    PunycodeCase{U"\u00FC", "tda"}));

// Each call reuses out; only the false result is checked, not what out holds afterwards.
TEST(Punycode, RejectsMalformedInput) {
    std::u32string out;
    EXPECT_FALSE(url_detail::punycode_decode("-", out));            // a delimiter but no digits
    EXPECT_FALSE(url_detail::punycode_decode("a!", out));           // not a base-36 digit
    EXPECT_FALSE(url_detail::punycode_decode("99999999999", out));  // overflow
    EXPECT_FALSE(url_detail::punycode_decode("tda9", out));         // a number cut short
}

// 3000 consecutive code points from 0x4E00, with every one divisible by 7 replaced by 'a'. Basic
// and non-basic characters therefore interleave over a long run of distinct deltas.
TEST(Punycode, LongLabelRoundTrips) {
    std::u32string label;
    for (char32_t c = 0x4E00; c < 0x4E00 + 3000; ++c) label.push_back(c % 7 == 0 ? U'a' : c);
    std::string encoded;
    ASSERT_TRUE(url_detail::punycode_encode(label, encoded));
    std::u32string decoded;
    ASSERT_TRUE(url_detail::punycode_decode(encoded, decoded));
    EXPECT_EQ(decoded, label);
}

}  // namespace
}  // namespace orvane
