#include "platform/services/desktop_toast.hpp"

namespace orvane {
namespace {

// Desktop notifications need no permission here, where there is a
// notification service at all.
bool toasts_available(CommandInvocation& inv) {
    if (inv.app().service<DesktopToast>()) return true;
    inv.reject("command " + inv.command() + " is not available in this application");
    return false;
}

Result<std::string> optional_text(const CommandInvocation& inv, const Json& options, const char* key) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return std::string();
    if (!it->is_string()) return fail(inv.argument_error("options", std::string("\"") + key + "\" must be a string"));
    return it->get<std::string>();
}

}  // namespace

void notification_permission_granted(CommandInvocation& inv) {
    if (toasts_available(inv)) inv.resolve(true);
}

void notification_permission_state(CommandInvocation& inv) {
    if (toasts_available(inv)) inv.resolve("granted");
}

// The page's texts go to the notification service as given. The trimming,
// the length limits and the French fallbacks of notify_desktop are the
// program's rules for its own command; this is the notification service's own
// command, and both paths share what the service does to every notification
// (UTF-8 only, markup escaped where the server reads markup).
void show_notification(CommandInvocation& inv) {
    auto it = inv.args().find("options");
    if (it == inv.args().end() || !it->is_object()) {
        inv.reject(inv.argument_error("options", "an object with a \"title\" is expected"));
        return;
    }
    const Json& options = *it;
    auto title = optional_text(inv, options, "title");
    auto body = optional_text(inv, options, "body");
    auto sound = optional_text(inv, options, "sound");
    for (const auto* r : {&title, &body, &sound}) {
        if (!*r) {
            inv.reject(r->error().message);
            return;
        }
    }
    if (title->empty()) {
        inv.reject(inv.argument_error("options", "\"title\" is required"));
        return;
    }
    auto toasts = inv.app().service<DesktopToast>();
    if (!toasts) {
        inv.reject("desktop notifications are not available");
        return;
    }
    Toast toast{*title, *body, sound->empty() ? std::nullopt : std::optional<std::string>(*sound)};
    toasts->show(toast, [reply = inv.reply()](Status shown) {
        if (shown) {
            reply.resolve(nullptr);
        } else {
            reply.reject(shown.error().message);
        }
    });
}

}  // namespace orvane
