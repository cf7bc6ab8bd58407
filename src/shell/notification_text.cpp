#include "shell/notification_text.hpp"

#include <vector>

#include "platform/codec/utf8.hpp"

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

// Texts come from the JSON reader, which accepts only UTF-8; an invalid
// sequence would still count as one character (U+FFFD), not white space.
std::vector<Scalar> decode(std::string_view text) {
    std::vector<Scalar> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t offset = i;
        bool valid = true;
        out.push_back({offset, utf8_next(text, i, &valid)});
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
