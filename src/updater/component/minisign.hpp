#pragma once

// The minisign public-key and signature texts as the update server and the
// configuration carry them: standard Base64 of the whole file.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane {

struct MinisignPublicKey {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    std::array<std::uint8_t, 2> algorithm{};  // "Ed": over the bytes; "ED": over their BLAKE2b-512
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // line 3 after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};

    bool prehashed() const { return algorithm[1] == 'D'; }
};

// Line 1 is a comment; line 2 holds algorithm, key id and key. Later lines are not read.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_text);

// Four lines: comment, signature, trusted comment, global signature. Later lines are not read.
Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text);

}  // namespace orvane
