#pragma once

#include "shell/desktop_notification.hpp"
#include "platform/error.hpp"

namespace orvane {

class AppHandle;
class ShellWindow;

// The system sound named when the page asks for one.
inline constexpr std::string_view kNotificationSound = "Default";

// Shows the notification, then asks for the user's attention on `window`
// unless it has the focus. Fails only when the notification is not shown.
Status notify_desktop(const ShellWindow& window, const AppHandle& app, const DesktopNotification& notification);

}  // namespace orvane
