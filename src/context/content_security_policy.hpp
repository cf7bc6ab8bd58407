#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// A policy split into directives, each with its sources, in their order.
class ContentSecurityPolicy {
public:
    struct Directive {
        std::string name;
        std::vector<std::string> sources;
    };

    // Directives are separated by ";", a directive's name and sources by
    // white space; empty directives are dropped.
    static ContentSecurityPolicy parse(std::string_view text);

    // The named directive, or null.
    const Directive* find(std::string_view name) const;

    // The named directive, created empty at the end when absent.
    Directive& directive(std::string_view name);

    const std::vector<Directive>& directives() const noexcept { return directives_; }

    // "name src src; name src" with no semicolon after the last directive.
    std::string to_string() const;

private:
    std::vector<Directive> directives_;
};

// Adds a page's nonces (in order of occurrence) and hash sources to one
// directive: nothing happens when there are neither; otherwise the directive
// is created if absent, gets "'self'" if it lacks it, then one "'nonce-…'"
// source per nonce, then the hash sources.
void add_page_sources(ContentSecurityPolicy& policy, std::string_view directive,
                      std::span<const std::string> nonces, std::span<const std::string_view> hash_sources);

}  // namespace orvane
