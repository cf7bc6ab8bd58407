/*
 * Matches URLs against the opener's scope entries with a glob in which only '*' is special.
 */
#include "platform/services/opener_scope.hpp"

namespace orvane {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Greedy with one back-track point per star: linear in practice, never
    // exponential.
    std::size_t p = 0, t = 0;
    // `star` records the last '*' seen, and `resume` records where in the text that star's match
    // currently ends.
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool opener_scope_allows(const std::vector<nlohmann::json>& entries, std::string_view url) {
    for (const auto& entry : entries) {
        if (!entry.is_object()) continue;
        auto it = entry.find("url");
        if (it == entry.end() || !it->is_string()) continue;
        // The first matching entry allows the URL; an empty pattern matches only an empty URL.
        if (glob_match(it->get_ref<const std::string&>(), url)) return true;
    }
    return false;
}

}  // namespace orvane
