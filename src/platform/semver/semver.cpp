/*
 * Parses strict Semantic Versioning text into SemVer, orders two versions by precedence and prints
 * one back. parse_semver cuts build metadata at the first '+', then the pre-release at the first
 * '-' of what remains, then reads three dot-separated numbers. Pre-release and build identifiers
 * go through one splitter that differs only in whether numeric leading zeros are refused.
 * semver_precedence ignores build metadata, so two versions can have equal precedence yet differ
 * under operator==.
 */
#include "platform/semver/semver.hpp"

#include <charconv>

namespace orvane {
namespace {

bool is_alnum_or_hyphen(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Only digits with no leading zero pass, though "0" alone is fine; from_chars reports a value past
// UINT64_MAX, such as 18446744073709551616, as out of range, which fails too.
std::optional<std::uint64_t> parse_numeric(std::string_view s) {
    if (s.empty() || !all_digits(s)) return std::nullopt;
    if (s.size() > 1 && s[0] == '0') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Splits on '.', checking each identifier; numeric ones may not have leading
// zeros when `strict_numeric` (pre-release), build metadata allows them.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool strict_numeric) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Refuses an identifier left empty by "a..b", a leading or trailing dot, or nothing after
        // '-' or '+'.
        if (id.empty()) return std::nullopt;
        for (char c : id) {
            if (!is_alnum_or_hyphen(c)) return std::nullopt;
        }
        if (strict_numeric && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    std::string_view pre, build;
    bool has_pre = false, has_build = false;
    // '+' is cut first because build metadata may hold '-': "1.0.0+x-y" keeps "x-y" as build and
    // has no pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = core.find('.', start);
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto n = parse_numeric(core.substr(start, i < 2 ? dot - start : std::string_view::npos));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        start = dot + 1;
    }
    if (has_pre) {
        auto ids = parse_identifiers(pre, true);
        if (!ids) return std::nullopt;
        v.pre = std::move(*ids);
    }
    if (has_build) {
        auto ids = parse_identifiers(build, false);
        if (!ids) return std::nullopt;
        v.build = std::move(*ids);
    }
    return v;
}

std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A version without pre-release identifiers ranks above one with them.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const std::string& x = a.pre[i];
        const std::string& y = b.pre[i];
        bool xn = all_digits(x), yn = all_digits(y);
        // Numeric identifiers are compared by length, then text, which orders them as numbers of
        // any size: "10" beats "9" on length alone.
        if (xn && yn) {
            if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros
            if (auto c = x.compare(y) <=> 0; c != 0) return c;
        } else if (xn != yn) {
            // A numeric identifier ranks below an alphanumeric one, so 1.0.0-1 < 1.0.0-alpha.
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x.compare(y) <=> 0; c != 0) {
            return c;
        }
    }
    // When every shared identifier is equal, the longer list ranks higher, so 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return a.pre.size() <=> b.pre.size();
}

// Joins identifiers back with the separators that parse_semver splits on, so parsing the text of a
// parsed value gives an equal SemVer.
std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
    return s;
}

}  // namespace orvane
