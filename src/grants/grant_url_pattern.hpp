#pragma once

// A remote URL pattern of a capability: an origin followed by "/*". It matches
// a URL with the same scheme, host and port (the scheme's default when the
// pattern names none) and any path, query and fragment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/url/url.hpp"

namespace orvane {

class UrlPattern {
public:
    // Only origin-wide patterns of http or https are accepted; anything else is
    // a fault of the declaration and does not parse.
    static Result<UrlPattern> parse(std::string_view text);

    bool matches(const Url& url) const;
    // Whether `url` is the serialisation of a URL that matches: it starts with
    // the pattern's origin, then "/", "?", "#" or nothing. The engine hands page
    // URLs over in that form, so most checks need no parse; a false answer only
    // means the text has to be parsed.
    bool prefixes(std::string_view url) const;
    const std::string& text() const { return text_; }
    // The ASCII serialisation of the origin it covers ("https://host").
    const std::string& origin() const { return origin_; }

private:
    std::string text_;
    std::string origin_;  // "scheme://host[:port]"
    std::string scheme_;
    std::string host_;
    std::optional<std::uint16_t> port_;
};

}  // namespace orvane
