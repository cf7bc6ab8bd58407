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

// The notification commands pages may call (when granted): permission is
// always granted on this desktop; "notify" and "show" take
// {"options": {"title", "body"?, "sound"?}} and show through DesktopToast.
// Every implementation installs them in its setup.
void install_notification_commands(AppHandle& app);

}  // namespace orvane
