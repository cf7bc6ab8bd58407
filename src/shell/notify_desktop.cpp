/*
 * Shows a page's notification as a desktop toast, with the title and body trimmed, cut to their
 * limits and defaulted when empty, and the "Default" sound only when the page asked for one. After
 * the toast service reports success, it asks for attention on the window when that window is not
 * focused. `done` then receives the failure or `ok()`.
 */
#include "shell/notify_desktop.hpp"

#include "shell/notification_text.hpp"
#include "platform/app_shell.hpp"
#include "platform/services/desktop_toast.hpp"

namespace orvane {

void notify_desktop(const ShellWindow& window, const AppHandle& app, const DesktopNotification& notification,
                    std::function<void(Status)> done) {
    Toast toast;
    toast.title = notification_title(notification.title);
    toast.body = notification_body(notification.body);
    if (notification.sound) toast.sound = std::string(kNotificationSound);

    auto toasts = app.service<DesktopToast>();
    // Without a toast service, `done` gets the failure at once and no toast is attempted.
    if (!toasts) return done(fail("desktop notifications are not available"));
    // The window is captured by value, so the callback can still use it after `notify_desktop` has
    // returned.
    toasts->show(toast, [window, done = std::move(done)](Status shown) {
        if (!shown) return done(std::move(shown));
        // A failed focus question counts as "not focused"; the request's outcome is ignored.
        auto focused = window.is_focused();
        if (!focused || !*focused) (void)window.request_user_attention(UserAttentionType::informational);
        done(ok());
    });
}

}  // namespace orvane
