/*
 * Decides whether one page command may run. Denied grants under the command's key are tried first,
 * and any match refuses outright. Otherwise every matching allowed grant is kept, and the command
 * passes if one matched, or if it is a local page's own command while own commands go unchecked. A
 * grant matches when its page context fits the caller and one of its web-view or window label
 * patterns matches.
 */
#include "grants/grant_check.hpp"

#include <optional>

#include "platform/url/url.hpp"

namespace orvane {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// The calling page's URL, parsed on first use: local pages and commands without
// a remote grant never need it.
class CallerUrl {
public:
    explicit CallerUrl(std::string_view text) : text_(text) {}

    // Parses once and caches the result, a failed parse included, so the denied and allowed loops
    // share a single parse.
    const Url* get() {
        if (!parsed_) {
            url_ = Url::parse(text_);
            parsed_ = true;
        }
        return url_ ? &*url_ : nullptr;
    }

private:
    std::string_view text_;
    std::optional<Url> url_;
    bool parsed_ = false;
};

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
    for (const auto& pattern : patterns) {
        if (pattern.matches(label)) return true;
    }
    return false;
}

bool grant_matches(const CommandGrant& grant, const CommandCaller& caller, CallerUrl& url) {
    if (grant.context.local()) {
        if (!caller.local) return false;
    } else {
        if (caller.local) return false;
        const UrlPattern& pattern = *grant.context.remote;
        // The text test comes first; only a URL it cannot vouch for is parsed.
        if (!pattern.prefixes(caller.url)) {
            const Url* page = url.get();
            if (!page || !pattern.matches(*page)) return false;
        }
    }
    return any_matches(grant.webviews, caller.webview_label) || any_matches(grant.windows, caller.window_label);
}

}  // namespace

GrantDecision check_grant(const GrantTable& table, std::string_view key, const CommandCaller& caller) {
    CallerUrl url(caller.url);

    if (const auto denied = table.denied.find(key); denied != table.denied.end()) {
        for (const auto& grant : denied->second) {
            if (grant_matches(grant, caller, url)) return {};
        }
    }

    GrantDecision decision;
    if (const auto allowed = table.allowed.find(key); allowed != table.allowed.end()) {
        for (const auto& grant : allowed->second) {
            if (grant_matches(grant, caller, url)) decision.kept.push_back(&grant);
        }
    }
    // With own commands unchecked, the local pages may call them without a grant.
    const bool own_unchecked = !table.own_commands_checked && caller.local && !key.starts_with(kPluginPrefix);
    decision.passed = !decision.kept.empty() || own_unchecked;
    return decision;
}

}  // namespace orvane
