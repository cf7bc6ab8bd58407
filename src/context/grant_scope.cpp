/*
 * Decides whether a URL falls within a scope's allowed entries by matching each entry's "url"
 * glob, where "*" stands for any run of characters, including none.
 */
#include "context/grant_scope.hpp"

#include <cstddef>

namespace orvane {

namespace {

bool star_glob_matches(std::string_view pattern, std::string_view text) {
    std::size_t pi = 0, ti = 0;
    std::size_t star_p = std::string_view::npos, star_t = 0;
    while (ti < text.size()) {
        if (pi < pattern.size() && pattern[pi] == '*') {
            star_p = ++pi;
            star_t = ti;
        } else if (pi < pattern.size() && pattern[pi] == text[ti]) {
            ++pi;
            ++ti;
        } else if (star_p != std::string_view::npos) {
            pi = star_p;
            ti = ++star_t;
        } else {
            return false;
        }
    }
    while (pi < pattern.size() && pattern[pi] == '*') ++pi;
    return pi == pattern.size();
}

}  // namespace

bool url_scope_allows(std::span<const nlohmann::json> allowed, std::string_view url) {
    for (const auto& entry : allowed) {
        if (!entry.is_object()) continue;
        const auto it = entry.find("url");
        if (it == entry.end() || !it->is_string()) continue;
        if (star_glob_matches(it->get_ref<const std::string&>(), url)) return true;
    }
    return false;
}

}  // namespace orvane
