#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/app_shell.hpp"

namespace orvane {

struct Toast {
    std::string title;
    std::string body;
    std::optional<std::string> sound;  // a system sound name
};

// Desktop notifications.
class DesktopToast : public Service {
public:
    // Ok once the system's notification service has taken the notification,
    // or the error that kept it from being shown.
    using ShowDone = std::function<void(Status)>;
    // Starts showing the notification and returns without waiting for the
    // notification service; `done` runs once, on the event loop.
    virtual void show(const Toast& toast, ShowDone done) = 0;
};

}  // namespace orvane

namespace orvane {

// The notification page commands. Permission is always granted where there is
// a notification service; "notify" and "show" take
// {"options": {"title", "body"?, "sound"?}} and show through DesktopToast.
void notification_permission_granted(CommandInvocation& inv);
void notification_permission_state(CommandInvocation& inv);
void show_notification(CommandInvocation& inv);

}  // namespace orvane
