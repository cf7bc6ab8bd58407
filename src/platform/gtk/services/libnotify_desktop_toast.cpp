/*
 * Shows desktop notifications through libnotify and blocks the calling thread. Each `show` checks
 * that the texts are UTF-8, then asks the server's capabilities over the session bus within the
 * settings' timeout. When the server reads markup, the body is escaped before libnotify sends the
 * notification. Nothing is cached, so every `show` asks the capabilities again. `setup`
 * initialises libnotify with the product name, and `on_exit` uninitialises it.
 */
#include "platform/gtk/services/libnotify_desktop_toast.hpp"

#include <memory>

#include <gio/gio.h>
#include <libnotify/notify.h>

namespace orvane::gtk {
namespace {

// Used so that a GError is freed on every return path.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// With an explicit length, g_utf8_validate also rejects any NUL byte inside the text.
bool valid_utf8(const std::string& text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

// The server's capabilities, asked with a time limit: libnotify's own calls
// would wait for the bus's default of 25 s on a server that hangs.
Result<bool> server_reads_markup(std::chrono::milliseconds timeout) {
    GError* raw = nullptr;
    // The connection reference is released right after the call, whether or not a reply came.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (!bus) {
        ErrorPtr error(raw);
        return fail(std::string("no notification service: ") + (error ? error->message : "no session bus"));
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()),
        nullptr, &raw);
    g_object_unref(bus);
    if (!reply) {
        ErrorPtr error(raw);
        return fail(std::string("no notification service: ") + (error ? error->message : "no answer"));
    }
    bool markup = false;
    GVariantIter* iter = nullptr;
    const gchar* cap = nullptr;
    g_variant_get(reply, "(as)", &iter);
    // The server reads markup only if it lists "body-markup" among its capabilities.
    while (g_variant_iter_loop(iter, "&s", &cap)) {
        if (g_strcmp0(cap, "body-markup") == 0) markup = true;
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return markup;
}

}  // namespace

// Escapes so the body shows literally; for example, "a<b" is sent as "a&lt;b" to a server that
// reads markup.
std::string notification_body_text(std::string_view body, bool server_reads_markup) {
    if (!server_reads_markup) return std::string(body);
    gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

LibnotifyDesktopToast::LibnotifyDesktopToast(LibnotifyDesktopToastSettings settings) : settings_(settings) {}

Status LibnotifyDesktopToast::setup(AppHandle& app) {
    if (!app.context().product_name.empty()) app_name_ = app.context().product_name;
    // Only records the name: the server is first reached by `show`.
    if (!notify_is_initted()) notify_init(app_name_.c_str());
    return ok();
}

void LibnotifyDesktopToast::on_exit(AppHandle&) {
    if (notify_is_initted()) notify_uninit();
}

Status LibnotifyDesktopToast::show(const Toast& toast) {
    if (!valid_utf8(toast.title) || !valid_utf8(toast.body) || (toast.sound && !valid_utf8(*toast.sound))) {
        return fail("a notification's texts must be UTF-8");
    }
    // Initialises again if on_exit ran, or if setup never did.
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) return fail("cannot initialise notifications");
    // A server that is missing or silent fails the show before any notification is built.
    auto markup = server_reads_markup(settings_.server_timeout);
    if (!markup) return std::unexpected(markup.error());
    std::string body = notification_body_text(toast.body, *markup);
    NotifyNotification* n = notify_notification_new(toast.title.c_str(), body.c_str(), nullptr);
    if (toast.sound) notify_notification_set_hint_string(n, "sound-name", toast.sound->c_str());
    GError* raw = nullptr;
    gboolean shown = notify_notification_show(n, &raw);
    g_object_unref(n);
    if (!shown) {
        ErrorPtr error(raw);
        return fail(std::string("the notification could not be shown: ") + (error ? error->message : "unknown error"));
    }
    return ok();
}

}  // namespace orvane::gtk
