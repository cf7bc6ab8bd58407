#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orvane {

using Sha256 = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) of the bytes of `data`.
Sha256 sha256_digest(std::string_view data);

}  // namespace orvane
