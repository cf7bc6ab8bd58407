#include "grants/grant_table_check.hpp"

#include <utility>

#include "grants/grant_check.hpp"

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

}  // namespace orvane
