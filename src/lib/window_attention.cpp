/*
 * Looks up the registered WindowAttention service and forwards the request to it; without one,
 * returns a failed Status.
 */
#include "lib/window_attention.hpp"

namespace orvane {

Status request_user_attention(const AppHandle& app, const ShellWindow& window, UserAttentionType type) {
    auto service = app.service<WindowAttention>();
    if (!service) return fail("requesting the user's attention is not available");
    return service->request_user_attention(window, type);
}

}  // namespace orvane
