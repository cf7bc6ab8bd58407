#include "updater/component/standard_base64.hpp"

#include <sodium.h>

namespace orvane {

std::optional<std::vector<std::uint8_t>> decode_standard_base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // No ignore set and no end pointer: any stray character or missing padding fails.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

}  // namespace orvane
