#pragma once

// A cookie as a web view's cookie store takes it, and the parser of the
// Set-Cookie form that produces one.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane {

enum class CookieSameSite { strict, lax, none };

struct CookieRecord {
    std::string name;
    std::string value;
    // Lower case, without a leading dot; absent: a host-only cookie.
    std::optional<std::string> domain = std::nullopt;
    std::optional<std::string> path = std::nullopt;
    bool secure = false;
    bool http_only = false;
    std::optional<CookieSameSite> same_site = std::nullopt;
    // Absent: a session cookie.
    std::optional<std::chrono::seconds> max_age = std::nullopt;

    friend bool operator==(const CookieRecord&, const CookieRecord&) = default;
};

// Longer cookie texts are refused before they are looked at.
inline constexpr std::size_t kMaxCookieText = 4096;

// Parses "name=value; Attr=…; Flag" the way a browser reads a Set-Cookie
// header: attribute names case-insensitive, unknown attributes and attribute
// values it cannot use are ignored. Fails for a text without "=" in its first
// part, an empty name, control characters, or an oversize text.
Result<CookieRecord> parse_cookie(std::string_view text);

}  // namespace orvane
