// SHA-256 and Base64url against published vectors.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/codec/base64_url.hpp"
#include "platform/codec/sha256_digest.hpp"

namespace orvane {
namespace {

// Spells each digest byte as two lowercase hex digits, high nibble first, so a byte of 0xba
// becomes "ba" and a 32-byte digest becomes 64 characters.
std::string hex(const Sha256& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(Sha256Digest, FipsExamples) {
    EXPECT_EQ(hex(sha256_digest("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha256_digest("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The 56-character message does not fit in one 64-byte block once its padding and length are
    // added, so it checks the two-block path, beside the one-block "abc" and the empty input.
    EXPECT_EQ(hex(sha256_digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Base64Url, UrlSafeAlphabetWithoutPadding) {
    struct Case {
        std::string bytes;
        const char* encoded;
    };
    // No padding is written: 1 byte gives 2 characters, 2 give 3, and 3 give 4.
    const Case cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"},
        // 0xfb 0xff: "+/" in the standard alphabet.
        {"\xfb\xff", "-_8"},
    };
    for (const auto& c : cases) {
        // The string's chars are viewed as unsigned bytes, so "\xfb\xff" reaches the encoder as
        // the two bytes 0xfb and 0xff.
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(base64url_encode(bytes), c.encoded) << c.encoded;
    }
}

// The S256 example of RFC 7636, appendix B: 32 octets, their verifier, and
// the challenge made from the verifier's text.
TEST(Base64Url, ProofKeyExampleOfRfc7636) {
    const std::array<std::uint8_t, 32> octets{116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96,
                                              125, 216, 173, 187, 186, 22,  212, 37,  77, 105, 214,
                                              191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    // 32 octets encode to 43 characters, since 32 bytes are 256 bits and each character carries 6
    // bits.
    std::string verifier = base64url_encode(octets);
    EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    // The challenge is the digest of the verifier's text, not of the 32 octets, and it is encoded
    // the same way.
    EXPECT_EQ(base64url_encode(sha256_digest(verifier)), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace orvane
