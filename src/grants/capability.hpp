#pragma once

// A capability: which windows and which pages (local, or remote by URL
// pattern) get which permissions.

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Stands for the built-in workspace origin in remote URL patterns; the origin is
// a build setting and reaches the grants only when the table is built.
inline constexpr std::string_view kBuiltinOriginPlaceholder = "{builtin-origin}";

struct Capability {
    std::string id;
    std::vector<std::string> windows;   // glob patterns over window labels
    std::vector<std::string> webviews;  // glob patterns over web-view labels
    bool local = false;                 // applies to the program's local pages
    std::vector<std::string> remote_urls;  // URL patterns, placeholder unexpanded
    std::vector<std::string> permissions;  // permission references
};

// The compiled-in capabilities, in the order they are enabled: "default",
// "remote", "update-pill".
std::vector<Capability> compiled_capabilities();

}  // namespace orvane
