/*
 * Gives backends a default way to start a thread: a detached std::thread, with a failure to start
 * returned as a failed Status.
 */
#include "platform/backend.hpp"

#include <system_error>
#include <thread>

namespace orvane {

Status Backend::spawn_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

}  // namespace orvane
