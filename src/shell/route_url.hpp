#pragma once

#include <string_view>

#include "platform/url/url.hpp"

namespace orvane {

// The workspace's dashboard, opened as the desktop client.
inline constexpr std::string_view kDefaultRoute = "/dashboard?source=desktop";
// The workspace's sign-in page for the desktop client.
inline constexpr std::string_view kLoginRoute = "/connexion-app";

// The absolute address of a workspace route on `resolve_origin()`. A route
// that does not start with one "/" gives the default route; a text that does
// not parse gives the default route on the built-in origin.
Url route_url(std::string_view route);

}  // namespace orvane
