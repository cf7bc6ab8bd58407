/*
 * Parses a content-security policy into named directives, each with its sources in order. Callers
 * can look a directive up or create it, and to_string writes the policy back as "name src; name
 * src" text. add_page_sources is the per-page step: it extends one directive with "'self'", nonce
 * sources and hash sources.
 */
#include "context/content_security_policy.hpp"

#include <algorithm>

namespace orvane {
namespace {

// Only these five bytes separate words; every other byte, including other control characters,
// belongs to a word.
bool is_policy_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_policy_space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_policy_space(text[i])) ++i;
        // Runs of separators yield no empty words, so "  a\t b " gives ["a", "b"].
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

}  // namespace

ContentSecurityPolicy ContentSecurityPolicy::parse(std::string_view text) {
    ContentSecurityPolicy policy;
    std::size_t start = 0;
    // The "<=" also parses the segment after the last ";", or the whole text when there is none;
    // then start becomes size + 1 and the loop ends. Example: "default-src 'self'; ;img-src data:"
    // gives two directives, and the blank middle segment is dropped.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        std::vector<std::string> words = split_words(text.substr(start, end - start));
        if (!words.empty()) {
            Directive d;
            d.name = std::move(words.front());
            // The first word is the name and the rest are its sources, so a lone name keeps an
            // empty source list.
            d.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
            policy.directives_.push_back(std::move(d));
        }
        start = end + 1;
    }
    return policy;
}

const ContentSecurityPolicy::Directive* ContentSecurityPolicy::find(std::string_view name) const {
    auto it = std::find_if(directives_.begin(), directives_.end(), [&](const Directive& d) { return d.name == name; });
    return it == directives_.end() ? nullptr : &*it;
}

ContentSecurityPolicy::Directive& ContentSecurityPolicy::directive(std::string_view name) {
    auto it = std::find_if(directives_.begin(), directives_.end(), [&](const Directive& d) { return d.name == name; });
    if (it != directives_.end()) return *it;
    // Appended at the end, so the existing directives keep their order in to_string.
    directives_.push_back(Directive{std::string(name), {}});
    return directives_.back();
}

std::string ContentSecurityPolicy::to_string() const {
    std::string out;
    for (const Directive& d : directives_) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const std::string& s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

void add_page_sources(ContentSecurityPolicy& policy, std::string_view directive,
                      std::span<const std::string> nonces, std::span<const std::string_view> hash_sources) {
    if (nonces.empty() && hash_sources.empty()) return;
    std::vector<std::string>& sources = policy.directive(directive).sources;
    // "'self'" is added at most once, ahead of the nonces, and stays wherever it already was.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
    for (const std::string& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
    for (std::string_view hash : hash_sources) sources.emplace_back(hash);
}

}  // namespace orvane
