#include "grants/grant_label_pattern.hpp"

#include <cstddef>

namespace orvane {

namespace {

// A byte that does not start a well-formed sequence stands for itself, outside
// the code point range, so any label can be matched and no stray byte equals a
// real character.
constexpr char32_t kStrayByte = 0x110000;

// Decodes one code point at `i` and advances past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (length == 1) {
        ++i;
        return b0;
    }
    if (length == 0 || i + length > s.size()) {
        ++i;
        return kStrayByte + b0;
    }
    char32_t cp = b0 & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kStrayByte + b0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += length;
    return cp;
}

// A bracket expression starting at pattern[i] == '['. On success `end` is the
// index after its ']'. With `c` given, `matched` tells whether c is in the class.
bool scan_class(std::string_view pattern, std::size_t i, std::size_t& end, char32_t c, bool& matched,
                std::string* error) {
    ++i;  // '['
    bool negated = false;
    if (i < pattern.size() && pattern[i] == '!') {
        negated = true;
        ++i;
    }
    bool in_class = false;
    bool first = true;
    while (true) {
        if (i >= pattern.size()) {
            if (error) *error = "unclosed bracket expression";
            return false;
        }
        if (pattern[i] == ']' && !first) break;
        first = false;
        const char32_t low = next_code_point(pattern, i);
        char32_t high = low;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            ++i;
            high = next_code_point(pattern, i);
            if (high < low) {
                if (error) *error = "reversed range in bracket expression";
                return false;
            }
        }
        if (c >= low && c <= high) in_class = true;
    }
    end = i + 1;
    matched = in_class != negated;
    return true;
}

}  // namespace

Result<LabelPattern> LabelPattern::parse(std::string_view text) {
    LabelPattern pattern;
    pattern.text_ = std::string(text);
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '*' || text[i] == '?') {
            pattern.literal_ = false;
            ++i;
        } else if (text[i] == '[') {
            pattern.literal_ = false;
            std::size_t end = 0;
            bool matched = false;
            std::string error;
            if (!scan_class(text, i, end, 0, matched, &error))
                return fail("label pattern \"" + std::string(text) + "\": " + error);
            i = end;
        } else {
            ++i;
        }
    }
    return pattern;
}

bool LabelPattern::matches(std::string_view label) const {
    if (literal_) return label == text_;

    const std::string_view p = text_;
    std::size_t pi = 0, li = 0;
    // Where to resume after the last '*': pattern after it, label position it covers up to.
    std::size_t star_p = std::string_view::npos, star_l = 0;
    while (li < label.size()) {
        if (pi < p.size()) {
            if (p[pi] == '*') {
                star_p = ++pi;
                star_l = li;
                continue;
            }
            std::size_t next_l = li;
            const char32_t c = next_code_point(label, next_l);
            std::size_t next_p = pi;
            bool step = false;
            if (p[pi] == '?') {
                step = true;
                ++next_p;
            } else if (p[pi] == '[') {
                scan_class(p, pi, next_p, c, step, nullptr);  // checked by parse()
            } else {
                step = next_code_point(p, next_p) == c;
            }
            if (step) {
                pi = next_p;
                li = next_l;
                continue;
            }
        }
        if (star_p == std::string_view::npos) return false;
        // Let the last '*' take one more character and retry from there.
        pi = star_p;
        next_code_point(label, star_l);
        li = star_l;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace orvane
