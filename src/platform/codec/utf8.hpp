#pragma once

// The one UTF-8 decoder: decoding as the Encoding Standard does it (each
// maximal invalid subpart becomes one U+FFFD), validation and encoding, and
// the strict conversion of a script's UTF-16 text.
// Well-formed means no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes the code point at in[i], advancing i past it. Returns U+FFFD for a
// maximal invalid subpart (and advances past exactly that subpart); sets
// *valid to false in that case.
inline char32_t utf8_next(std::string_view in, std::size_t& i, bool* valid) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int needed;
    char32_t cp;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        needed = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (b0 == 0xE0) lower = 0xA0;  // overlong
        if (b0 == 0xED) upper = 0x9F;  // surrogates
        needed = 2;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (b0 == 0xF0) lower = 0x90;  // overlong
        if (b0 == 0xF4) upper = 0x8F;  // above U+10FFFF
        needed = 3;
        cp = b0 & 0x07;
    } else {
        ++i;
        *valid = false;
        return kReplacementCharacter;
    }
    std::size_t k = i + 1;
    for (int seen = 0; seen < needed; ++seen, ++k) {
        if (k >= in.size() || byte(k) < lower || byte(k) > upper) {
            // The offending byte is not consumed: it starts the next sequence.
            i = k;
            *valid = false;
            return kReplacementCharacter;
        }
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (byte(k) & 0x3F);
    }
    i = k;
    return cp;
}

inline bool is_valid_utf8(std::string_view in) {
    std::size_t i = 0;
    bool valid = true;
    while (i < in.size() && valid) {
        if (static_cast<unsigned char>(in[i]) < 0x80) {
            ++i;
            continue;
        }
        utf8_next(in, i, &valid);
    }
    return valid;
}

// Appends in to out with every invalid subpart replaced by U+FFFD.
inline void utf8_repair_append(std::string& out, std::string_view in) {
    std::size_t i = 0;
    while (i < in.size()) {
        const std::size_t start = i;
        bool valid = true;
        const char32_t cp = utf8_next(in, i, &valid);
        if (valid) {
            out.append(in.substr(start, i - start));
        } else {
            append_utf8(out, cp);
        }
    }
}

// UTF-16 text (a script's string) as UTF-8, or nothing when it holds a lone
// surrogate, which no UTF-8 text can carry. NUL is kept.
inline std::optional<std::string> utf16_to_utf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (cp >= 0xDC00 || i + 1 == in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[++i] - 0xDC00);
        }
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace orvane
