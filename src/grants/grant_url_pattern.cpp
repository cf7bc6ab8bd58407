/*
 * Parses and checks origin-wide http or https patterns, keeping scheme, host, port and origin. A
 * URL matches on those three alone, whatever its path, query or fragment.
 */
#include "grants/grant_url_pattern.hpp"

namespace orvane {

Result<UrlPattern> UrlPattern::parse(std::string_view text) {
    auto failure = [&](const char* why) { return fail("URL pattern \"" + std::string(text) + "\": " + why); };
    const auto url = Url::parse(text);
    if (!url) return failure("not a URL");
    if (url->scheme() != "https" && url->scheme() != "http") return failure("scheme is not http or https");
    if (!url->has_host() || url->host().empty()) return failure("no host");
    if (!url->username().empty() || !url->password().empty()) return failure("carries credentials");
    if (url->pathname() != "/*" || url->query() || url->fragment()) return failure("is not an origin followed by /*");

    UrlPattern pattern;
    pattern.text_ = std::string(text);
    pattern.scheme_ = std::string(url->scheme());
    pattern.host_ = std::string(url->host());
    pattern.port_ = url->port();
    pattern.origin_ = url->origin();
    return pattern;
}

bool UrlPattern::prefixes(std::string_view url) const {
    if (!url.starts_with(origin_)) return false;
    return url.size() == origin_.size() || url[origin_.size()] == '/' || url[origin_.size()] == '?' ||
           url[origin_.size()] == '#';
}

bool UrlPattern::matches(const Url& url) const {
    return url.scheme() == scheme_ && url.has_host() && url.host() == host_ && url.port() == port_;
}

}  // namespace orvane
