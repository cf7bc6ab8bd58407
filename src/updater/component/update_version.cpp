/*
 * Parses the update server's version strings and orders them. Ordering extends SemVer precedence
 * with a total order over build identifiers, so two versions that differ only in build metadata
 * still compare.
 */
#include "updater/component/update_version.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace orvane {
namespace {

bool all_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Build identifiers may have leading zeros, and any number of digits.
std::strong_ordering compare_digit_identifiers(std::string_view x, std::string_view y) {
    // Leading zeros are stripped. An all-zero identifier such as "000" leaves an empty view,
    // because the min clamps npos to the size.
    std::string_view vx = x.substr(std::min(x.find_first_not_of('0'), x.size()));
    std::string_view vy = y.substr(std::min(y.find_first_not_of('0'), y.size()));
    // Without leading zeros, more digits means a larger value. This compares numbers of any length
    // without integer conversion or overflow.
    if (auto c = vx.size() <=> vy.size(); c != 0) return c;
    if (auto c = vx.compare(vy) <=> 0; c != 0) return c;
    // "007" and "7" have the same value, so the raw length decides: "7" ranks below "007".
    return x.size() <=> y.size();
}

std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool xn = all_digits(a[i]);
        const bool yn = all_digits(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (xn && yn) {
            c = compare_digit_identifiers(a[i], b[i]);
        } else if (xn != yn) {
            c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            c = a[i].compare(b[i]) <=> 0;
        }
        if (c != 0) return c;
    }
    // Also covers "no build metadata ranks below some".
    return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> parse_update_version(std::string_view text) {
    // "vv1.0.0" becomes "1.0.0". Only lower-case "v" is removed, so "V1.0.0" is passed on
    // unchanged.
    text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
    return parse_semver(text);
}

std::strong_ordering compare_update_versions(const SemVer& a, const SemVer& b) {
    if (auto c = semver_precedence(a, b); c != 0) return c;
    return compare_build(a.build, b.build);
}

}  // namespace orvane
