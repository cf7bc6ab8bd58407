#include "platform/url/idna.hpp"

#include <idn2.h>
#include <unictype.h>
#include <uninorm.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/codec/utf8.hpp"
#include "platform/url/punycode.hpp"

// libidn2 applies UTS #46 only as a mapping step in front of IDNA2008, so its
// own checks are stricter than UTS #46 (emoji and other IDNA2008-disallowed
// code points, hyphens, CONTEXTO rules, DNS lengths). We use it for what it
// has that we do not: the UTS #46 mapping table. The validity checks
// themselves are done here with libunistring, the Unicode library libidn2 is
// built on (normalisation, general category, bidi class, joining type,
// combining class).

namespace orvane::url_detail {
namespace {

bool is_deviation(char32_t c) { return c == 0x00DF || c == 0x03C2 || c == 0x200C || c == 0x200D; }

// The UTS #46 mapping of one code point as libidn2's table has it, or nullopt
// when the code point is disallowed. libidn2 is asked about a probe label
// "0000<c>0" in transitional mode: transitional mode skips its IDNA2008
// checks, the '0's keep its hyphen and leading-mark checks quiet and compose
// with nothing, and deviation characters (the only difference between the
// two modes) never get here.
std::optional<std::u32string> libidn2_mapping(char32_t c) {
    std::string probe = "0000";
    append_utf8(probe, c);
    probe += '0';
    std::uint8_t* raw = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(probe.c_str()), &raw,
                                  IDN2_TRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
    if (rc != IDN2_OK) return std::nullopt;
    const std::unique_ptr<std::uint8_t, void (*)(void*)> owner(raw, idn2_free);
    const std::string_view result(reinterpret_cast<const char*>(raw));

    std::u32string decoded;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = result.find('.', start);
        const std::string_view label =
            result.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.starts_with("xn--")) {
            if (!punycode_decode(label.substr(4), decoded)) return std::nullopt;
        } else {
            for (char ch : label) decoded.push_back(static_cast<unsigned char>(ch));
        }
        if (dot == std::string_view::npos) break;
        decoded.push_back(U'.');
        start = dot + 1;
    }
    if (decoded.size() < 5 || !decoded.starts_with(U"0000") || !decoded.ends_with(U'0')) return std::nullopt;
    return decoded.substr(4, decoded.size() - 5);
}

class Mapper {
public:
    // Appends the mapping of c; false when c is disallowed.
    bool map(char32_t c, std::u32string& out) {
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
            return true;
        }
        if (is_deviation(c)) {
            out.push_back(c);
            return true;
        }
        auto it = cache_.find(c);
        if (it == cache_.end()) it = cache_.emplace(c, libidn2_mapping(c)).first;
        if (!it->second) return false;
        out += *it->second;
        return true;
    }

    // Status valid or deviation: the code point maps to itself.
    bool is_valid(char32_t c) {
        if (c < 0x80) return !(c >= 'A' && c <= 'Z');
        if (is_deviation(c)) return true;
        std::u32string m;
        return map(c, m) && m.size() == 1 && m[0] == c;
    }

private:
    std::unordered_map<char32_t, std::optional<std::u32string>> cache_;
};

std::u32string nfc(std::u32string_view s) {
    std::size_t len = 0;
    std::uint32_t* r = u32_normalize(UNINORM_NFC, reinterpret_cast<const std::uint32_t*>(s.data()), s.size(), nullptr,
                                     &len);
    if (r == nullptr) return std::u32string(s);
    std::u32string out(reinterpret_cast<const char32_t*>(r), len);
    std::free(r);
    return out;
}

bool is_ascii(std::u32string_view s) {
    for (char32_t c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

// RFC 5892 Appendix A.1 and A.2 (CheckJoiners).
bool passes_contextj(std::u32string_view label) {
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char32_t c = label[i];
        if (c != 0x200C && c != 0x200D) continue;
        if (i > 0 && uc_combining_class(label[i - 1]) == UC_CCC_VR) continue;
        if (c == 0x200D) return false;
        // (Joining_Type:{L,D})(Joining_Type:T)* ZWNJ (Joining_Type:T)*(Joining_Type:{R,D})
        std::size_t j = i;
        int before = UC_JOINING_TYPE_U;
        while (j > 0) {
            before = uc_joining_type(label[--j]);
            if (before != UC_JOINING_TYPE_T) break;
        }
        if (before != UC_JOINING_TYPE_L && before != UC_JOINING_TYPE_D) return false;
        int after = UC_JOINING_TYPE_U;
        for (std::size_t k = i + 1; k < label.size(); ++k) {
            after = uc_joining_type(label[k]);
            if (after != UC_JOINING_TYPE_T) break;
        }
        if (after != UC_JOINING_TYPE_R && after != UC_JOINING_TYPE_D) return false;
    }
    return true;
}

bool is_rtl_label(std::u32string_view label) {
    for (char32_t c : label) {
        const int d = uc_bidi_class(c);
        if (d == UC_BIDI_R || d == UC_BIDI_AL || d == UC_BIDI_AN) return true;
    }
    return false;
}

// The six conditions of RFC 5893 section 2, for a label of a Bidi domain name.
bool passes_bidi_rule(std::u32string_view label) {
    const int first = uc_bidi_class(label[0]);
    const bool rtl = first == UC_BIDI_R || first == UC_BIDI_AL;
    if (!rtl && first != UC_BIDI_L) return false;
    bool has_en = false;
    bool has_an = false;
    int last = first;
    for (char32_t c : label) {
        const int d = uc_bidi_class(c);
        const bool common = d == UC_BIDI_EN || d == UC_BIDI_ES || d == UC_BIDI_CS || d == UC_BIDI_ET ||
                            d == UC_BIDI_ON || d == UC_BIDI_BN || d == UC_BIDI_NSM;
        if (rtl) {
            if (!(common || d == UC_BIDI_R || d == UC_BIDI_AL || d == UC_BIDI_AN)) return false;
        } else if (!(common || d == UC_BIDI_L)) {
            return false;
        }
        has_en = has_en || d == UC_BIDI_EN;
        has_an = has_an || d == UC_BIDI_AN;
        if (d != UC_BIDI_NSM) last = d;
    }
    if (rtl) {
        if (has_en && has_an) return false;
        return last == UC_BIDI_R || last == UC_BIDI_AL || last == UC_BIDI_EN || last == UC_BIDI_AN;
    }
    return last == UC_BIDI_L || last == UC_BIDI_EN;
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    Mapper mapper;

    // Mapping (UTF-8 decoded on the fly; U+FFFD from a bad byte is disallowed).
    std::u32string mapped;
    mapped.reserve(domain.size());
    bool any_non_ascii = false;
    for (std::size_t i = 0; i < domain.size();) {
        bool valid = true;
        const char32_t c = utf8_next(domain, i, &valid);
        if (!valid) return std::nullopt;
        if (!mapper.map(c, mapped)) return std::nullopt;
        any_non_ascii = any_non_ascii || c >= 0x80;
    }
    if (any_non_ascii) mapped = nfc(mapped);

    // Split into labels; "xn--" labels are decoded for the checks and kept as
    // they are in the output.
    struct Label {
        std::u32string unicode;
        std::size_t begin;  // in mapped
        std::size_t end;
        bool was_punycode;
    };
    std::vector<Label> labels;
    for (std::size_t start = 0;;) {
        std::size_t dot = mapped.find(U'.', start);
        if (dot == std::u32string::npos) dot = mapped.size();
        const std::u32string_view text = std::u32string_view(mapped).substr(start, dot - start);
        Label label{{}, start, dot, false};
        if (text.starts_with(U"xn--")) {
            const std::u32string_view rest = text.substr(4);
            if (!is_ascii(rest)) return std::nullopt;
            const std::string ascii(rest.begin(), rest.end());
            if (!punycode_decode(ascii, label.unicode) || label.unicode.empty()) return std::nullopt;
            label.was_punycode = true;
            // A decoded label must already be in the form mapping gives:
            // NFC, and every code point valid (or a deviation).
            if (nfc(label.unicode) != label.unicode) return std::nullopt;
            for (char32_t c : label.unicode) {
                if (!mapper.is_valid(c)) return std::nullopt;
            }
        } else {
            label.unicode.assign(text);
        }
        labels.push_back(std::move(label));
        if (dot == mapped.size()) break;
        start = dot + 1;
    }

    bool bidi_domain = false;
    for (const Label& label : labels) {
        const std::u32string_view u = label.unicode;
        if (u.empty()) continue;
        if (uc_is_general_category(u[0], UC_CATEGORY_M)) return std::nullopt;
        if (!passes_contextj(u)) return std::nullopt;
        bidi_domain = bidi_domain || is_rtl_label(u);
    }
    if (bidi_domain) {
        for (const Label& label : labels) {
            if (!label.unicode.empty() && !passes_bidi_rule(label.unicode)) return std::nullopt;
        }
    }

    std::string out;
    out.reserve(mapped.size() + 16);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out.push_back('.');
        const Label& label = labels[i];
        const std::u32string_view text = std::u32string_view(mapped).substr(label.begin, label.end - label.begin);
        if (label.was_punycode || is_ascii(text)) {
            for (char32_t c : text) out.push_back(static_cast<char>(c));
        } else {
            out += "xn--";
            if (!punycode_encode(text, out)) return std::nullopt;
        }
    }
    return out;
}

}  // namespace orvane::url_detail
