/*
 * Answers the command bridge from a grant table and manifest table it owns. It reports whether a
 * command may run for a caller (through check_grant), the allowed entries of a service's global
 * scope, and which origins a window label could be granted.
 */
#include "grants/grant_table_check.hpp"

#include <set>
#include <utility>

#include "grants/grant_check.hpp"
#include "platform/shell_names.hpp"

namespace orvane {

GrantTableCheck::GrantTableCheck(PermissionManifestTable manifests, GrantTable grants)
    : manifests_(std::move(manifests)), grants_(std::move(grants)) {}

bool GrantTableCheck::allows(std::string_view command, const CommandCaller& caller) const {
    return check_grant(grants_, command, caller).passed;
}

std::vector<nlohmann::json> GrantTableCheck::global_scope_allowed(std::string_view service) const {
    const auto scope = grants_.global_scopes.find(service);
    if (scope == grants_.global_scopes.end()) return {};
    return scope->second.allowed;
}

// Walks only the allowed grants, so denials never remove an origin. The set removes duplicates and
// sorts, and the result always holds a value, possibly empty.
std::optional<std::vector<std::string>> GrantTableCheck::grantable_origins(std::string_view window_label) const {
    std::set<std::string, std::less<>> origins;
    // Without the check of own commands the local pages may call those anywhere.
    if (!grants_.own_commands_checked) origins.emplace(kLocalOrigin);
    auto covers = [&](const std::vector<LabelPattern>& patterns) {
        for (const auto& pattern : patterns) {
            if (pattern.matches(window_label)) return true;
        }
        return false;
    };
    for (const auto& [command, grants] : grants_.allowed) {
        for (const CommandGrant& grant : grants) {
            // The window label is tested against the web-view patterns as well.
            if (!covers(grant.windows) && !covers(grant.webviews)) continue;
            if (grant.context.local()) {
                origins.emplace(kLocalOrigin);
            } else {
                origins.insert(grant.context.remote->origin());
            }
        }
    }
    return std::vector<std::string>(origins.begin(), origins.end());
}

}  // namespace orvane
