/*
 * Parses one Set-Cookie text into a CookieRecord in a single pass. Size and control-character
 * checks on the whole text come first, then the name=value pair before the first semicolon, then
 * each semicolon-separated attribute, matched by ASCII case-insensitive name. Attributes are
 * applied in order, so a repeated attribute that parses overwrites an earlier one, and unusable
 * values leave the field as it was.
 */
#include "platform/codec/cookie.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace orvane {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// ASCII-only lowering, independent of the C locale: only A to Z change.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

// Control characters other than the tab end a cookie's meaning.
bool has_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        // Bytes 0x00 to 0x1F except tab, and DEL; bytes from 0x80 up are allowed.
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// Max-Age: an optional "-" and digits; too large a value is capped, a zero or
// negative one means "expired now".
std::optional<std::chrono::seconds> parse_max_age(std::string_view v) {
    if (v.empty()) return std::nullopt;
    bool negative = v.front() == '-';
    std::string_view digits = negative ? v.substr(1) : v;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // A negative value is not parsed further, so "-99999999999999999999" still yields zero instead
    // of an overflow.
    if (negative) return std::chrono::seconds(0);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // A digit string too big for int64, such as twenty nines, is capped at the largest int64
    // instead of being dropped.
    if (ec == std::errc::result_out_of_range) n = std::numeric_limits<std::int64_t>::max();
    else if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return std::chrono::seconds(n);
}

}  // namespace

Result<CookieRecord> parse_cookie(std::string_view text) {
    if (text.size() > kMaxCookieText) return fail("cookie text too long");
    if (has_control(text)) return fail("cookie text holds a control character");

    // The first semicolon ends the pair, so a value never contains one; with no semicolon there
    // are no attributes.
    std::size_t semi = text.find(';');
    std::string_view pair = text.substr(0, semi);
    std::string_view attributes = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);

    std::size_t eq = pair.find('=');
    // "=abc" passes this check but fails below on the empty name; "abc" with no "=" fails here.
    if (eq == std::string_view::npos) return fail("cookie text has no name=value pair");
    CookieRecord cookie;
    cookie.name = std::string(trim(pair.substr(0, eq)));
    cookie.value = std::string(trim(pair.substr(eq + 1)));
    if (cookie.name.empty()) return fail("cookie name is empty");

    while (!attributes.empty()) {
        std::size_t next = attributes.find(';');
        std::string_view av = attributes.substr(0, next);
        attributes = next == std::string_view::npos ? std::string_view{} : attributes.substr(next + 1);

        std::size_t aeq = av.find('=');
        std::string_view name = trim(av.substr(0, aeq));
        // A flag without "=", such as "Secure", gets an empty value; for Domain or Max-Age that
        // leaves the field unchanged.
        std::string_view value = aeq == std::string_view::npos ? std::string_view{} : trim(av.substr(aeq + 1));

        if (iequals(name, "Domain")) {
            // One leading dot is dropped and the rest lowered: ".Example.COM" becomes
            // "example.com", while a bare "." leaves the domain unset.
            if (value.starts_with('.')) value.remove_prefix(1);
            if (!value.empty()) cookie.domain = to_lower(value);
        } else if (iequals(name, "Path")) {
            // A path that does not start with "/" leaves the default in place.
            if (value.starts_with('/')) cookie.path = std::string(value);
        } else if (iequals(name, "Secure")) {
            cookie.secure = true;
        } else if (iequals(name, "HttpOnly")) {
            cookie.http_only = true;
        } else if (iequals(name, "SameSite")) {
            // An unrecognized SameSite value leaves any earlier setting in place.
            if (iequals(value, "Strict")) cookie.same_site = CookieSameSite::strict;
            else if (iequals(value, "Lax")) cookie.same_site = CookieSameSite::lax;
            else if (iequals(value, "None")) cookie.same_site = CookieSameSite::none;
        } else if (iequals(name, "Max-Age")) {
            if (auto age = parse_max_age(value)) cookie.max_age = *age;
        }
    }
    return cookie;
}

}  // namespace orvane
