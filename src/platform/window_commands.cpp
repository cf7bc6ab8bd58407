/*
 * Handles a window command that sets or clears the calling window's badge count. Any failure in
 * finding the window, reading the argument or setting the badge rejects the invocation, and
 * success resolves with null.
 */
#include "platform/window_commands.hpp"

#include "platform/app_shell.hpp"

namespace orvane {

void window_set_badge_count(CommandInvocation& inv) {
    auto window = inv.window();
    if (!window) {
        inv.reject(window.error().message);
        return;
    }
    // A missing or null count clears the badge.
    std::optional<std::int64_t> count;
    auto it = inv.args().find("count");
    if (it != inv.args().end() && !it->is_null()) {
        // A "count" that is present and not null but fails to read as a 64-bit integer rejects the
        // command instead of clearing the badge.
        auto n = inv.arg<std::int64_t>("count");
        if (!n) {
            inv.reject(n.error().message);
            return;
        }
        count = *n;
    }
    if (auto st = window->set_badge_count(count); !st) {
        inv.reject(st.error().message);
        return;
    }
    inv.resolve(nullptr);
}

}  // namespace orvane
