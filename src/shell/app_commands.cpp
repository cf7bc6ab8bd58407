/*
 * Implements the page commands that web pages call through the command bridge, and registers them
 * in add_app_commands. Each handler decodes its arguments, then checks which window called, then
 * performs one shell action and settles the invocation with resolve or reject. It does so either
 * directly, through answer, or later, through a reply captured by the notification callback. Most
 * commands accept only the main window as caller. open_update_notes uses the update pill's check
 * instead, and open_app checks no caller.
 */
#include "shell/app_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/desktop_notification.hpp"
#include "shell/main_window_label.hpp"
#include "shell/notify_desktop.hpp"
#include "shell/route_url.hpp"
#include "shell/show_main_window.hpp"
#include "platform/app_shell.hpp"
#include "platform/services/external_opener.hpp"
#include "updater/pill/update_pill_commands.hpp"
#include "updater/pending/pending_update_state.hpp"

namespace orvane {
namespace {

// Arguments are decoded first, in each command's order, and the window guard
// comes after them: a bad argument is reported before a wrong caller.

void answer(const CommandInvocation& inv, const Status& status) {
    // Maps a Status onto the invocation: success resolves with null, and failure rejects with the
    // error's message text.
    if (status) {
        inv.resolve(nullptr);
    } else {
        inv.reject(status.error().message);
    }
}

// Fails with kMainWindowCallerError unless the calling window's label equals the main window's.
// Handlers pass that failure to answer, which turns it into a rejection.
Status require_main_caller(const ShellWindow& window) {
    if (window.label() != kMainWindowLabel) return fail(std::string(kMainWindowCallerError));
    return ok();
}

// Arguments: "app".
void open_app(const CommandInvocation& inv) {
    // Takes no window argument, so no caller check applies. The main window is found by label, and
    // if it is missing the command rejects with kMainWindowMissingError.
    const AppHandle app = inv.app();
    auto main = app.get_window(kMainWindowLabel);
    if (!main) return inv.reject(std::string(kMainWindowMissingError));
    // Only the navigation: the window stays as it is.
    answer(inv, main->navigate(route_url(kDefaultRoute)));
}

// Arguments: "window", "count".
void set_dock_badge(const CommandInvocation& inv) {
    auto window = inv.window();
    if (!window) return inv.reject(window.error().message);
    auto count = inv.arg<std::uint32_t>("count");
    if (!count) return inv.reject(count.error().message);
    if (auto st = require_main_caller(*window); !st) return answer(inv, st);
    std::optional<std::int64_t> badge;
    // A count of zero passes nullopt, which asks the platform to clear the badge. Other counts are
    // capped at kDockBadgeLimit: 1500 becomes 999, and 42 stays 42.
    if (*count != 0) badge = std::min(*count, kDockBadgeLimit);
    answer(inv, window->set_badge_count(badge));
}

// Arguments: "window", "app", "payload".
void notify(const CommandInvocation& inv) {
    auto window = inv.window();
    if (!window) return inv.reject(window.error().message);
    const AppHandle app = inv.app();
    auto payload = inv.arg_value("payload");
    if (!payload) return inv.reject(payload.error().message);
    auto notification = read_desktop_notification(**payload);
    // A payload that is present but is not a valid record is rejected through argument_error, so
    // the message names the "payload" argument.
    if (!notification) return inv.reject(inv.argument_error("payload", notification.error().message));
    if (auto st = require_main_caller(*window); !st) return answer(inv, st);
    // Answered once the notification service has taken the notification or failed.
    notify_desktop(*window, app, *notification, [reply = inv.reply()](Status shown) {
        // The reply is captured by value, so the outcome can still be delivered after notify has
        // returned.
        if (shown) {
            reply.resolve(nullptr);
        } else {
            reply.reject(shown.error().message);
        }
    });
}

// Arguments: "window", "app".
void open_notification_settings(const CommandInvocation& inv) {
    auto window = inv.window();
    if (!window) return inv.reject(window.error().message);
    const AppHandle app = inv.app();
    if (auto st = require_main_caller(*window); !st) return answer(inv, st);
    auto opener = app.service<ExternalOpener>();
    // The opener is an optional service of the app; when it is absent the command rejects with its
    // own message.
    if (!opener) return inv.reject("opening addresses is not available");
    answer(inv, opener->open_url(std::string(kNotificationSettingsAddress)));
}

// Arguments: "window", "app".
void open_update_notes(const CommandInvocation& inv) {
    auto window = inv.window();
    if (!window) return inv.reject(window.error().message);
    const AppHandle app = inv.app();
    // This command is gated by the update pill's caller check, not require_main_caller.
    if (auto st = require_update_pill_caller(*window); !st) return answer(inv, st);
    // Any result of show_main_window goes unread, so once the caller check passes the command
    // always resolves.
    show_main_window(app, kUpdateNotesRoute);
    inv.resolve(nullptr);
}

}  // namespace

// Each handler is registered under the name that pages invoke. The three update-pill handlers are
// defined by the updater and registered here with the rest.
void add_app_commands(PageCommandRegistry& commands) {
    commands.add("open_app", &open_app);
    commands.add("set_dock_badge", &set_dock_badge);
    commands.add("notify_desktop", &notify);
    commands.add("open_notification_settings", &open_notification_settings);
    commands.add("open_update_notes", &open_update_notes);
    // The update service's, for the update pill.
    commands.add("get_pending_update", &get_pending_update);
    commands.add("dismiss_update_pill", &dismiss_update_pill);
    commands.add("install_pending_update", &install_pending_update);
}

}  // namespace orvane
