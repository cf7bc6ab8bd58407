#pragma once

// Semantic Versioning 2.0.0: parsing and precedence.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated identifiers, in order
    std::vector<std::string> build;  // build metadata identifiers, in order

    std::string to_string() const;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Strict SemVer 2.0.0: no leading "v", no leading zeros in numbers or numeric
// pre-release identifiers, no empty identifiers, no surrounding white space.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence as SemVer 2.0.0 defines it: build metadata is ignored.
std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b);

}  // namespace orvane
