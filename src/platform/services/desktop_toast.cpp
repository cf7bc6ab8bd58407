#include "platform/services/desktop_toast.hpp"

namespace orvane {
namespace {

// Desktop notifications need no permission here: the answers of the
// permission queries.
void permission_granted_flag(CommandInvocation& inv) { inv.resolve(true); }
void permission_granted_state(CommandInvocation& inv) { inv.resolve("granted"); }

Result<std::string> optional_text(const CommandInvocation& inv, const Json& options, const char* key) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return std::string();
    if (!it->is_string()) return fail(inv.argument_error("options", std::string("\"") + key + "\" must be a string"));
    return it->get<std::string>();
}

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
    if (auto st = toasts->show(toast); !st) {
        inv.reject(st.error().message);
        return;
    }
    inv.resolve(nullptr);
}

}  // namespace

void install_notification_commands(AppHandle& app) {
    auto& bridge = app.bridge();
    bridge.register_platform_command("plugin:notification|is_permission_granted", permission_granted_flag);
    bridge.register_platform_command("plugin:notification|request_permission", permission_granted_state);
    bridge.register_platform_command("plugin:notification|permission_state", permission_granted_state);
    bridge.register_platform_command("plugin:notification|notify", show_notification);
    bridge.register_platform_command("plugin:notification|show", show_notification);
}

}  // namespace orvane
