#pragma once

#include <optional>
#include <string_view>

namespace orvane {

class AppHandle;

// Brings the main window back: navigates it to `route_url(route)` when a
// route is given, then restores, shows and focuses it. Errors are dropped;
// nothing happens without a main window.
void show_main_window(const AppHandle& app, std::optional<std::string_view> route = std::nullopt);

}  // namespace orvane
