/*
 * Picks the workspace origin from the environment variable, falling back to the built-in value.
 */
#include "shell/resolve_origin.hpp"

#include <cstdlib>

#include "context/builtin_values.hpp"
#include "platform/codec/utf8.hpp"
#include "platform/url/url.hpp"

namespace orvane {

std::string resolve_origin() {
    const char* value = std::getenv("ORVANE_DESKTOP_ORIGIN");
    // An unset, non-UTF-8 or unparsable value, or one with another scheme, falls through. Only the
    // origin is kept, so any path in the variable is dropped.
    if (value != nullptr && is_valid_utf8(value)) {
        auto url = Url::parse(value);
        if (url && (url->scheme() == "http" || url->scheme() == "https")) return url->origin();
    }
    return std::string(builtin_values().workspace_origin);
}

}  // namespace orvane
