/*
 * Parses and serialises URL hosts. A bracketed IPv6 literal is parsed into eight 16-bit pieces and
 * written back in compressed form. An opaque host is checked for forbidden code points and
 * percent-encoded. A domain is percent-decoded and lower-cased; it goes through UTS #46 only when
 * it has non-ASCII bytes or an xn-- label. Finally, it is rewritten as a dotted IPv4 address when
 * its last label is a number. Results are appended to out, which may already hold appended bytes
 * when the domain path returns false.
 */
#include "platform/url/host_parser.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "platform/url/idna.hpp"
#include "platform/url/percent_encoding.hpp"

namespace orvane::url_detail {
namespace {

constexpr bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

constexpr bool is_forbidden_domain_code_point(unsigned char c) {
    // Domains also forbid every C0 control, '%' and DEL.
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

constexpr std::uint8_t kForbidden = 1;
constexpr std::uint8_t kNonAscii = 2;
// Classifies every byte once at compile time, so parse_host can OR the classes of a whole domain
// in its single lower-casing pass.
constexpr std::array<std::uint8_t, 256> kDomainClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        if (c >= 0x80) {
            t[c] = kNonAscii;
        } else if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            t[c] = kForbidden;
        }
    }
    return t;
}();

// Any value above this is too large for every IPv4 part; saturating here
// keeps a long run of digits from overflowing.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

bool parse_ipv4_number(std::string_view s, std::uint64_t& value) {
    if (s.empty()) return false;
    unsigned radix = 10;
    // 0x or 0X selects hex and a leading 0 selects octal. "0x" alone leaves no digits and parses
    // as 0, while "08" fails because 8 is not an octal digit.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    value = 0;
    for (char ch : s) {
        const int d = hex_value(static_cast<unsigned char>(ch));
        if (d < 0 || static_cast<unsigned>(d) >= radix) return false;
        value = value * radix + static_cast<unsigned>(d);
        if (value > kIpv4NumberCap) value = kIpv4NumberCap;
    }
    return true;
}

bool ends_in_a_number(std::string_view s) {
    // One trailing dot is ignored, so "1.2.3.4." still ends in a number.
    if (s.ends_with('.')) s.remove_suffix(1);
    const std::size_t dot = s.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char ch : last) all_digits = all_digits && is_digit(static_cast<unsigned char>(ch));
    // An all-digit label counts even when too large, so parse_ipv4 then rejects the host instead
    // of treating it as a domain.
    if (all_digits) return true;
    std::uint64_t ignored = 0;
    return parse_ipv4_number(last, ignored);
}

bool parse_ipv4(std::string_view s, std::uint32_t& address) {
    std::array<std::string_view, 5> parts;
    std::size_t count = 0;
    // Splits on dots into at most five parts; a sixth fails at once.
    for (std::size_t start = 0;;) {
        const std::size_t dot = s.find('.', start);
        if (count == parts.size()) return false;
        parts[count++] = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // One trailing empty part is dropped, so "1.2.3.4." has four parts.
    if (parts[count - 1].empty() && count > 1) --count;
    if (count > 4) return false;
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < count; ++i) {
        if (!parse_ipv4_number(parts[i], numbers[i])) return false;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return false;
    }
    // The last part fills every remaining byte. For example, with two parts its limit is 2^24, and
    // "127.1" gives (127<<24)+1, which is 127.0.0.1.
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
    std::uint64_t value = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) value += numbers[i] << (8 * (3 - i));
    address = static_cast<std::uint32_t>(value);
    return true;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
    // Writes the bytes from the most significant down, without leading zeros.
    for (int i = 3; i >= 0; --i) {
        const unsigned n = (address >> (8 * i)) & 0xFF;
        if (n >= 100) out.push_back(static_cast<char>('0' + n / 100));
        if (n >= 10) out.push_back(static_cast<char>('0' + n / 10 % 10));
        out.push_back(static_cast<char>('0' + n % 10));
        if (i > 0) out.push_back('.');
    }
}

bool parse_ipv6(std::string_view in, std::array<std::uint16_t, 8>& address) {
    address.fill(0);
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const std::size_t n = in.size();
    const auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

    // A leading ':' is valid only as "::", which starts compression at piece 1.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return false;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return false;
        // A ':' in the place of a piece marks the compression point; a second "::" fails.
        if (at(p) == ':') {
            if (compress) return false;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != -1 && hex_value(static_cast<unsigned char>(at(p))) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
            ++p;
            ++length;
        }
        // A '.' after hex digits starts an embedded IPv4 tail. p is rewound to reread those digits
        // as decimal, and the tail needs room for two pieces.
        if (at(p) == '.') {
            if (length == 0) return false;
            p -= length;
            if (piece > 6) return false;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return false;
                    }
                }
                if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return false;
                while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return false;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return false;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return false;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single ':' at the end of the input fails.
            if (at(p) == -1) return false;
        } else if (at(p) != -1) {
            return false;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // The pieces written after the compression point move to the end. For "1::2", piece is 2
        // and compress is 1, so index 1 swaps with index 7 and zeros fill the gap.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return false;
    }
    return true;
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
    // The first longest run of two or more zero pieces is compressed.
    int compress = -1;
    // best starts at 1, so a lone zero piece is never compressed, and > keeps the first of equal
    // runs.
    int best = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            // At index 0 the compression writes both colons; elsewhere the previous piece's ':'
            // supplies the first.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        const unsigned v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (v >> shift) & 0xF;
            // Leading zero digits are skipped, but the last digit is always written, so a zero
            // piece prints as "0".
            if (d != 0 || started || shift == 0) {
                out.push_back(kHex[d]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
}

// True when any dot-separated label starts with xn--, in any letter case.
bool has_punycode_label(std::string_view s) {
    for (std::size_t start = 0;;) {
        if (s.size() - start >= 4 && (s[start] == 'x' || s[start] == 'X') &&
            (s[start + 1] == 'n' || s[start + 1] == 'N') && s[start + 2] == '-' && s[start + 3] == '-') {
            return true;
        }
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) return false;
        start = dot + 1;
    }
}

}  // namespace

bool parse_host(std::string_view input, bool is_opaque, std::string& out) {
    if (input.starts_with('[')) {
        // The brackets are stripped for parsing and written back around the serialised address.
        if (!input.ends_with(']') || input.size() < 2) return false;
        std::array<std::uint16_t, 8> address{};
        if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return false;
        out.push_back('[');
        serialize_ipv6(address, out);
        out.push_back(']');
        return true;
    }
    if (is_opaque) {
        for (char ch : input) {
            if (is_forbidden_host_code_point(static_cast<unsigned char>(ch))) return false;
        }
        // Opaque hosts keep their case and are only C0-control percent-encoded.
        percent_encode_append<EncodeSet::c0_control>(out, input);
        return true;
    }

    std::string decoded;
    std::string_view domain = input;
    // Decoding runs before classification, so an encoded forbidden byte such as %20 still fails.
    if (input.find('%') != std::string_view::npos) {
        percent_decode_append(decoded, input);
        domain = decoded;
    }

    // An ASCII domain without "xn--" labels only needs lower-casing; one pass
    // lower-cases it and classifies its bytes.
    const std::size_t mark = out.size();
    out.resize(mark + domain.size());
    std::uint8_t classes = 0;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        const auto c = static_cast<unsigned char>(domain[i]);
        classes |= kDomainClass[c];
        out[mark + i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
    }
    // The lower-cased bytes are dropped when UTS #46 is needed, and its result is classified
    // afresh.
    if ((classes & kNonAscii) != 0 || has_punycode_label(domain)) {
        out.resize(mark);
        std::optional<std::string> converted = uts46_to_ascii(domain);
        if (!converted) return false;
        out += *converted;
        classes = 0;
        for (char ch : *converted) classes |= kDomainClass[static_cast<unsigned char>(ch)];
    }
    const std::string_view result = std::string_view(out).substr(mark);
    if (result.empty() || (classes & kForbidden) != 0) return false;
    // For example, "0x7f.1" is rewritten in place as 127.0.0.1.
    if (ends_in_a_number(result)) {
        std::uint32_t address = 0;
        if (!parse_ipv4(result, address)) return false;
        out.resize(mark);
        serialize_ipv4(address, out);
    }
    return true;
}

}  // namespace orvane::url_detail
