/*
 * A second launch hands its arguments to the deep-link service when one is registered, then brings
 * back the main window on its current page.
 */
#include "shell/second_instance.hpp"

#include "shell/show_main_window.hpp"
#include "platform/services/deep_link_router.hpp"

namespace orvane {

void on_second_instance(AppHandle& app, const SecondLaunch& launch) {
    if (auto deep_link = app.service<DeepLinkRouter>()) deep_link->receive_second_launch(app, launch.args);
    show_main_window(app, std::nullopt);
}

}  // namespace orvane
