/*
 * Accepts a downloaded package only if every minisign check passes, using libsodium for hashing
 * and Ed25519 verification. Each check returns on its first failure with its own message. The
 * version in the trusted comment is read last, after the global signature has vouched for that
 * comment.
 */
#include "updater/component/update_signature.hpp"

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "updater/component/minisign.hpp"
#include "updater/component/update_version.hpp"

namespace orvane {

// Walks the tab-separated fields from left to right. For example, "timestamp:1\tversion:v1.2.0"
// against "1.2.0" matches on the second field, because both sides parse to 1.2.0 once the "v" is
// dropped.
Status check_signed_version(std::string_view trusted_comment, std::string_view version_text) {
    constexpr std::string_view key = "version:";
    std::string_view rest = trusted_comment;
    while (true) {
        std::size_t tab = rest.find('\t');
        std::string_view field = rest.substr(0, tab);
        if (field.starts_with(key)) {
            std::string_view signed_version = field.substr(key.size());
            auto a = parse_update_version(signed_version);
            auto b = parse_update_version(version_text);
            // Raw text is compared if either side fails to parse as a version. "v1.2" against
            // "1.2" is then a mismatch, since neither is strict SemVer.
            bool same = a && b ? *a == *b : signed_version == version_text;
            if (same) return ok();
            return fail("version mismatch: signed for " + std::string(signed_version) + ", offered as " +
                        std::string(version_text));
        }
        // The last field has been checked without a "version:" prefix. An empty trusted comment
        // also ends here at once and is accepted.
        if (tab == std::string_view::npos) return ok();
        rest.remove_prefix(tab + 1);
    }
}

Status verify_update_signature(std::span<const std::uint8_t> package, std::string_view signature_text,
                               std::string_view pubkey_text, std::string_view version_text) {
    // libsodium's init may be called repeatedly: it returns 1 when already initialised and fails
    // only with -1.
    if (sodium_init() < 0) return fail("signature error: crypto library unavailable");
    auto key = parse_minisign_public_key(pubkey_text);
    if (!key) return std::unexpected(key.error());
    auto sig = parse_minisign_signature(signature_text);
    if (!sig) return std::unexpected(sig.error());
    // Comparing key ids first gives a clear message for a package signed with another key, rather
    // than a generic verification failure.
    if (sig->key_id != key->key_id) return fail("signature error: signed with another key");

    int verified;
    // For "ED" signatures the key signed the unkeyed 64-byte BLAKE2b digest of the package, not
    // the package bytes themselves.
    if (sig->prehashed()) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;  // BLAKE2b-512, unkeyed
        crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), key->key.data());
    } else {
        verified = crypto_sign_verify_detached(sig->signature.data(), package.data(), package.size(), key->key.data());
    }
    if (verified != 0) return fail("signature error: the package does not match its signature");

    // The global signature covers the 64 signature bytes followed by the trusted comment, so
    // neither can be swapped without the key.
    std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
    global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(), global_message.size(),
                                    key->key.data()) != 0) {
        return fail("signature error: the trusted comment does not match its signature");
    }
    // This runs only after the global signature has passed, so the version it reads is covered by
    // the signer's key.
    return check_signed_version(sig->trusted_comment, version_text);
}

}  // namespace orvane
