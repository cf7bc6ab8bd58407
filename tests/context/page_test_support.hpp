/*
 * Inline helpers that tests use to derive expected values on their own: the text of the first
 * inline script, its SHA-256 digest in the quoted 'sha256-<base64>' form, Brotli-compressed bytes,
 * and a count of substring matches.
 */
#pragma once

// Helpers that recompute what the build produced, independently of it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

namespace orvane::test {

// The text between "<script>" and "</script>".
inline std::string inline_script(std::string_view html) {
    const std::size_t open = html.find("<script>");
    const std::size_t close = html.find("</script>");
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    // Only the first of each tag is used; 8 is the length of "<script>", so for
    // "<script>x</script>" open is 0, close is 9 and the result is "x".
    return std::string(html.substr(open + 8, close - open - 8));
}

inline std::string sha256_source(std::string_view text) {
    // A negative result means libsodium failed to initialise, and the caller gets an empty string
    // rather than a digest.
    if (sodium_init() < 0) return {};
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The libsodium size macro counts the terminating NUL, so b64 can be read as a C string below.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

inline std::vector<std::uint8_t> brotli(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    // size goes in as the buffer's capacity and comes back as the number of bytes written, which
    // the resize then keeps.
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

inline std::size_t count(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    // Each search resumes one past the last match, so overlapping matches count: count("aaa",
    // "aa") is 2, and an empty needle gives text.size() + 1.
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace orvane::test
