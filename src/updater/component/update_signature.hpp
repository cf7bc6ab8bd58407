#pragma once

// Acceptance of an update package: a minisign signature by the configured key,
// and, when the signer named a version, that version.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/error.hpp"

namespace orvane {

// The whole check, in order: public key, signature text, key ids, the
// signature over the package (or its BLAKE2b-512 for "ED"), the global
// signature over signature and trusted comment, the signed version.
// pubkey_text and signature_text are standard Base64 of the minisign files.
Status verify_update_signature(std::span<const std::uint8_t> package, std::string_view signature_text,
                               std::string_view pubkey_text, std::string_view version_text);

// The first tab-separated field of the trusted comment that begins with
// "version:" must name the same version as version_text (leading "v"s aside);
// texts that do not parse as versions must match byte for byte. No such
// field: accepted.
Status check_signed_version(std::string_view trusted_comment, std::string_view version_text);

}  // namespace orvane
