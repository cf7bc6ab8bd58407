#include "shell/route_url.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "context/builtin_values.hpp"
#include "shell/resolve_origin.hpp"

namespace orvane {

Url route_url(std::string_view route) {
    // "//host" would make the route an address of another host.
    std::string_view chosen = route;
    if (route.empty() || route.front() != '/' || route.starts_with("//")) chosen = kDefaultRoute;

    if (auto url = Url::parse(resolve_origin() + std::string(chosen))) return *std::move(url);

    auto fallback = Url::parse(std::string(builtin_values().workspace_origin) + std::string(kDefaultRoute));
    if (!fallback) {
        // The built-in address is ours; a build where it does not parse is broken.
        std::fputs("URL valide\n", stderr);
        std::abort();
    }
    return *std::move(fallback);
}

}  // namespace orvane
