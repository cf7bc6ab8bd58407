#pragma once

// Versions as the update server writes them, and the order in which an update
// counts as newer. Unlike plain SemVer precedence, build metadata takes part:
// "1.2.3+1" is newer than "1.2.3".

#include <compare>
#include <optional>
#include <string_view>

#include "platform/semver/semver.hpp"

namespace orvane {

// Every leading lower-case "v" removed, the rest strict SemVer 2.0.0.
std::optional<SemVer> parse_update_version(std::string_view text);

// SemVer precedence, then build metadata: none below some; identifier by
// identifier, digits-only ones by value (fewer digits first among equal
// values) and below any other, others in ASCII order; a shorter list below a
// longer one that it begins.
std::strong_ordering compare_update_versions(const SemVer& a, const SemVer& b);

}  // namespace orvane
