#pragma once

// The capability declarations as compiled in, in the order they are enabled.

#include <span>
#include <string_view>

namespace orvane {

struct CompiledCapability {
    std::string_view id;
    std::span<const std::string_view> windows;
    std::span<const std::string_view> webviews;
    bool local;
    std::span<const std::string_view> remote_urls;
    std::span<const std::string_view> permissions;
};

std::span<const CompiledCapability> compiled_capability_declarations();

}  // namespace orvane
