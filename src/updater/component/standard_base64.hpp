#pragma once

// Strict standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding
// required): no line breaks, blanks or other characters are tolerated.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane {

std::optional<std::vector<std::uint8_t>> decode_standard_base64(std::string_view text);

}  // namespace orvane
