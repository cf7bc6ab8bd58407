#pragma once

#include "shell/desktop_notification.hpp"
#include "platform/error.hpp"

#include <functional>

namespace orvane {

class AppHandle;
class ShellWindow;

// The system sound named when the page asks for one.
inline constexpr std::string_view kNotificationSound = "Default";

// Shows the notification, then asks for the user's attention on `window`
// unless it has the focus; `done` gets the outcome once the notification
// service has taken the notification or failed (on the event loop). Fails
// only when the notification is not shown.
void notify_desktop(const ShellWindow& window, const AppHandle& app, const DesktopNotification& notification,
                    std::function<void(Status)> done);

}  // namespace orvane
