#include "platform/services/single_instance_guard.hpp"

#include "platform/services/deep_link_router.hpp"

namespace orvane {

void deliver_second_launch(AppHandle& app, const SingleInstanceGuard::Callback& callback, const SecondLaunch& launch) {
    if (callback) callback(app, launch);
    if (auto router = app.service<DeepLinkRouter>()) router->receive_second_launch(app, launch.args);
}

}  // namespace orvane
