/*
 * Turns the path part of a local-page request into a page-store key. The part before "?" or "#" is
 * percent-decoded, backslashes become slashes, and the result is rooted at "/".
 */
#include "context/local_page_path.hpp"

#include <optional>

namespace orvane {
namespace {

std::optional<int> hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            auto hi = hex_value(text[i + 1]);
            auto lo = hex_value(text[i + 2]);
            if (hi && lo) {
                // Each escape yields one byte, e.g. "%20" a space and "%2F" a slash.
                out += static_cast<char>(*hi * 16 + *lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::string local_page_key(std::string_view path_and_query) {
    std::string_view path = path_and_query.substr(0, path_and_query.find_first_of("?#"));
    std::string decoded = percent_decode(path);
    for (char& c : decoded) {
        // This runs after decoding, so an encoded backslash is converted too: "%5Cdocs" becomes
        // "/docs".
        if (c == '\\') c = '/';
    }
    // "", "/" and "?x=1" all map to "/index.html".
    if (decoded.empty() || decoded == "/") return "/index.html";
    if (decoded.front() != '/') decoded.insert(decoded.begin(), '/');
    return decoded;
}

}  // namespace orvane
