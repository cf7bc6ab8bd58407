#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvane {

// Base64 with the URL-safe alphabet ("-", "_") and no padding (RFC 4648 §5).
std::string base64url_encode(std::span<const std::uint8_t> bytes);

}  // namespace orvane
