#pragma once

#include <string_view>

namespace orvane {

enum class CspHashKind { script, style };

// One hash source of a page's content-security policy, e.g.
// 'sha256-<base64>' for the page's inline script.
struct CspHash {
    CspHashKind kind = CspHashKind::script;
    std::string_view source;

    friend bool operator==(const CspHash&, const CspHash&) = default;
};

}  // namespace orvane
