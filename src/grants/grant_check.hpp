#pragma once

// The grant check of one page command: by grant key, the calling window's and
// web view's labels and the calling page (local, or remote with its URL).

#include <string_view>
#include <vector>

#include "grants/grant_table.hpp"
#include "platform/shell_context.hpp"

namespace orvane {

struct GrantDecision {
    bool passed = false;
    std::vector<const CommandGrant*> kept;  // the grants that matched, in list order
};

GrantDecision check_grant(const GrantTable& table, std::string_view key, const CommandCaller& caller);

}  // namespace orvane
