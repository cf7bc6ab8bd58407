#pragma once

// The command bridge's view of the grants: holds the manifest table and the
// grant table for the life of the process and answers the check for each call.
// Read-only after construction, so any thread may ask.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "grants/grant_table.hpp"
#include "grants/permission_manifest.hpp"
#include "platform/shell_context.hpp"

namespace orvane {

class GrantTableCheck final : public GrantCheck {
public:
    GrantTableCheck(PermissionManifestTable manifests, GrantTable grants);

    bool allows(std::string_view command, const CommandCaller& caller) const override;
    // The allowed entries of a service's global scope ("opener"); none for any
    // other key.
    std::vector<nlohmann::json> global_scope_allowed(std::string_view service) const override;
    // From every grant, allowed or not, whose window or web view pattern
    // matches the label: denials only narrow what the allowed grants give.
    std::optional<std::vector<std::string>> grantable_origins(std::string_view window_label) const override;

    const PermissionManifestTable& manifests() const { return manifests_; }
    const GrantTable& grants() const { return grants_; }

private:
    PermissionManifestTable manifests_;
    GrantTable grants_;
};

}  // namespace orvane
