/*
 * Copies the compiled-in capability declarations, whose fields are string views and spans over
 * constant data, into owning Capability values in declaration order. Callers get strings and
 * vectors they can keep and change.
 */
#include "grants/capability.hpp"

#include "grants/capability_data.hpp"

namespace orvane {

namespace {

std::vector<std::string> to_strings(std::span<const std::string_view> items) {
    return {items.begin(), items.end()};
}

}  // namespace

std::vector<Capability> compiled_capabilities() {
    const auto declarations = compiled_capability_declarations();
    std::vector<Capability> capabilities;
    capabilities.reserve(declarations.size());
    for (const CompiledCapability& c : declarations) {
        capabilities.push_back(Capability{std::string(c.id), to_strings(c.windows), to_strings(c.webviews), c.local,
                                          to_strings(c.remote_urls), to_strings(c.permissions)});
    }
    return capabilities;
}

}  // namespace orvane
