#pragma once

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
    // Shows the notification; fails (and shows nothing) when the system's
    // notification service is unavailable.
    virtual Status show(const Toast& toast) = 0;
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
