/*
 * Matches a URL against the local origin by prefix and returns the remainder only when it is empty
 * or starts a path, query or fragment.
 */
#include "platform/codec/local_page_url.hpp"

#include "platform/shell_names.hpp"

namespace orvane {

std::optional<std::string_view> local_page_target(std::string_view url) {
    if (!url.starts_with(kLocalOrigin)) return std::nullopt;
    std::string_view rest = url.substr(kLocalOrigin.size());
    // "shell://localhost:8080/" and "shell://localhost.example/" are other hosts.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
    return rest;
}

}  // namespace orvane
