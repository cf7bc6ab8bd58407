/*
 * Decodes minisign public-key and signature files that arrive as standard Base64 of the whole
 * file, requires the decoded text to be UTF-8, and splits it into lines. The fixed-size Base64
 * lines are then cut into algorithm, key id and key or signature fields. Only the parsing happens
 * here; no signature is checked against data.
 */
#include "updater/component/minisign.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "updater/component/standard_base64.hpp"
#include "platform/codec/utf8.hpp"

namespace orvane {
namespace {

// Lines end with "\n"; a "\r" before it is not part of the line; the last line
// may lack its "\n".
std::vector<std::string_view> split_lines(std::string_view text, std::size_t wanted) {
    // Stops after `wanted` lines, so later content is never split. Empty text gives no lines;
    // "a\n\nb" gives "a", "" and "b"; "a\r\nb" gives "a" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < wanted) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    }
    return lines;
}

// `what` only names the input in the error messages.
Result<std::string> decode_text(std::string_view base64_text, std::string_view what) {
    auto bytes = decode_standard_base64(base64_text);
    if (!bytes) return fail(std::string(what) + " is not standard Base64");
    std::string text(bytes->begin(), bytes->end());
    if (!is_valid_utf8(text)) return fail(std::string(what) + " is not UTF-8 text");
    return text;
}

// Accepts the line only when it decodes to exactly N bytes, so shorter, longer or badly padded
// lines all fail alike.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
    auto bytes = decode_standard_base64(line);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_text) {
    auto text = decode_text(base64_text, "the update public key");
    if (!text) return std::unexpected(text.error());
    auto lines = split_lines(*text, 2);
    if (lines.size() < 2) return fail("signature error: the public key lacks its key line");
    // 42 bytes: 2 of algorithm, 8 of key id and 32 of key.
    auto raw = decode_exact<42>(lines[1]);
    // The key must start with "Ed" or "ED"; any other algorithm pair fails.
    if (!raw || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
        return fail("signature error: malformed public key");
    }
    MinisignPublicKey key;
    std::copy_n(raw->begin(), 2, key.algorithm.begin());
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text) {
    auto text = decode_text(base64_text, "the update signature");
    if (!text) return std::unexpected(text.error());
    auto lines = split_lines(*text, 4);
    if (lines.size() < 4) return fail("signature error: the signature lacks a line");
    // 74 bytes: 2 of algorithm, 8 of key id and 64 of signature.
    auto raw = decode_exact<74>(lines[1]);
    if (!raw) return fail("signature error: malformed signature line");
    constexpr std::string_view prefix = "trusted comment: ";
    if (!lines[2].starts_with(prefix)) return fail("signature error: the trusted comment line lacks its prefix");
    auto global = decode_exact<64>(lines[3]);
    if (!global) return fail("signature error: malformed global signature line");
    // The algorithm is tested only after every line has parsed, so a malformed later line is
    // reported before an unsupported algorithm.
    if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
        return fail("signature error: unsupported signature algorithm");
    }
    MinisignSignature sig;
    std::copy_n(raw->begin(), 2, sig.algorithm.begin());
    std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
    // The comment is kept as the text after the prefix; split_lines has already dropped any "\r"
    // before the line's "\n".
    sig.trusted_comment = std::string(lines[2].substr(prefix.size()));
    sig.global_signature = *global;
    return sig;
}

}  // namespace orvane
