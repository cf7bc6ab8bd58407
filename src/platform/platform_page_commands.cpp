/*
 * Binds the page command names for the window badge, notifications and opening URLs to their
 * platform handlers in the given registry; several names share one handler.
 */
#include "platform/page_command_registry.hpp"
#include "platform/services/desktop_toast.hpp"
#include "platform/services/external_opener.hpp"
#include "platform/window_commands.hpp"

namespace orvane {

// A handler whose service is not registered answers "not available".
void add_platform_page_commands(PageCommandRegistry& commands) {
    commands.add("plugin:window|set_badge_count", &window_set_badge_count);
    commands.add("plugin:notification|is_permission_granted", &notification_permission_granted);
    // Requesting permission is answered by the same handler as permission_state below.
    commands.add("plugin:notification|request_permission", &notification_permission_state);
    commands.add("plugin:notification|permission_state", &notification_permission_state);
    commands.add("plugin:notification|notify", &show_notification);
    commands.add("plugin:notification|show", &show_notification);
    commands.add(ExternalOpener::kOpenUrlCommand, &open_url_command);
}

}  // namespace orvane
