#pragma once

// The URL Standard's percent-encode sets, and percent-encoding / -decoding of
// byte strings. Internal to the URL library.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::url_detail {

enum class EncodeSet : std::uint8_t {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form,
};

namespace encode_table_detail {

constexpr std::uint8_t bit(EncodeSet s) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(s)); }

constexpr bool in_string(unsigned c, std::string_view chars) {
    for (char x : chars) {
        if (static_cast<unsigned char>(x) == c) return true;
    }
    return false;
}

// Each set contains the previous one plus the listed characters (the sets
// nest this way in the standard, except special-query which only adds ').
constexpr std::array<std::uint8_t, 256> build() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        std::uint8_t m = 0;
        const bool c0 = c < 0x20 || c > 0x7E;
        const bool fragment = c0 || in_string(c, " \"<>`");
        const bool query = c0 || in_string(c, " \"#<>");
        const bool special_query = query || c == '\'';
        // Node (and the browsers it follows) leave ^ alone in paths.
        const bool path = query || in_string(c, "?`{}");
        const bool userinfo = path || in_string(c, "/:;=@[\\]^|");
        const bool component = userinfo || in_string(c, "$%&+,");
        const bool form = component || in_string(c, "!'()~");
        if (c0) m |= bit(EncodeSet::c0_control);
        if (fragment) m |= bit(EncodeSet::fragment);
        if (query) m |= bit(EncodeSet::query);
        if (special_query) m |= bit(EncodeSet::special_query);
        if (path) m |= bit(EncodeSet::path);
        if (userinfo) m |= bit(EncodeSet::userinfo);
        if (component) m |= bit(EncodeSet::component);
        if (form) m |= bit(EncodeSet::form);
        t[c] = m;
    }
    return t;
}

inline constexpr std::array<std::uint8_t, 256> table = build();

}  // namespace encode_table_detail

constexpr bool in_encode_set(unsigned char c, EncodeSet set) {
    return (encode_table_detail::table[c] & encode_table_detail::bit(set)) != 0;
}

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

// Appends in to out, each byte of the set written as %XX (upper-case hex).
// Input bytes are UTF-8, so encoding byte by byte is the standard's
// "UTF-8 percent-encode" of each code point.
template <EncodeSet Set>
void percent_encode_append(std::string& out, std::string_view in) {
    constexpr std::uint8_t mask = encode_table_detail::bit(Set);
    const auto& table = encode_table_detail::table;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
    const unsigned char* end = p + in.size();
    while (p < end) {
        const unsigned char* run = p;
        while (p < end && (table[*p] & mask) == 0) ++p;
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end) break;
        const char enc[3] = {'%', kUpperHex[*p >> 4], kUpperHex[*p & 0xF]};
        out.append(enc, 3);
        ++p;
    }
}

inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding: "%XX" with two hex digits becomes the byte; anything
// else, including a lone or malformed '%', is kept as is.
inline void percent_decode_append(std::string& out, std::string_view in) {
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t pct = in.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(in.substr(i));
            return;
        }
        out.append(in.substr(i, pct - i));
        if (pct + 2 < n) {
            const int hi = hex_value(static_cast<unsigned char>(in[pct + 1]));
            const int lo = hex_value(static_cast<unsigned char>(in[pct + 2]));
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i = pct + 3;
                continue;
            }
        }
        out.push_back('%');
        i = pct + 1;
    }
}

}  // namespace orvane::url_detail
