/*
 * Finds the main window by its label and brings it forward, navigating first when a route is
 * given.
 */
#include "shell/show_main_window.hpp"

#include "shell/main_window_label.hpp"
#include "shell/route_url.hpp"
#include "platform/app_shell.hpp"

namespace orvane {

void show_main_window(const AppHandle& app, std::optional<std::string_view> route) {
    auto window = app.get_window(kMainWindowLabel);
    if (!window) return;
    // `route_url` turns a malformed route into the default one, so navigation always gets an
    // absolute workspace address.
    if (route) (void)window->navigate(route_url(*route));
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

}  // namespace orvane
