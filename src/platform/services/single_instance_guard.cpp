#include "platform/services/single_instance_guard.hpp"

#include "platform/services/deep_link_router.hpp"

namespace orvane {

void deliver_second_launch(AppHandle& app, const SingleInstanceGuard::Callback& callback, const SecondLaunch& launch) {
    // The program's callback hands the arguments to the deep-link router itself.
    if (callback) callback(app, launch);
}

}  // namespace orvane
