#include "shell/notification_text.hpp"

#include <vector>

namespace orvane {
namespace {

// The 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

struct Scalar {
    std::size_t offset;
    char32_t value;
};

// Texts come from the JSON reader, which accepts only UTF-8; a stray byte
// would still count as one character that is not white space.
std::vector<Scalar> decode(std::string_view text) {
    std::vector<Scalar> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
        char32_t value = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) valid = false;
            value = (value << 6) | (b & 0x3F);
        }
        if (!valid) {
            out.push_back({i, 0xFFFD});
            ++i;
            continue;
        }
        out.push_back({i, value});
        i += length;
    }
    return out;
}

}  // namespace

std::string notification_text(std::string_view text, std::size_t limit, std::string_view fallback) {
    const auto scalars = decode(text);
    std::size_t first = 0;
    std::size_t last = scalars.size();  // one past the last kept
    while (first < last && is_white_space(scalars[first].value)) ++first;
    while (last > first && is_white_space(scalars[last - 1].value)) --last;
    if (last - first > limit) last = first + limit;
    if (first == last) return std::string(fallback);
    const std::size_t begin = scalars[first].offset;
    const std::size_t end = last < scalars.size() ? scalars[last].offset : text.size();
    return std::string(text.substr(begin, end - begin));
}

}  // namespace orvane
