/*
 * Sends desktop notifications to the session bus's notification server using only asynchronous
 * calls. `show` checks the texts and wraps each notification in a heap-allocated Showing that
 * holds a reference to the shared state. It connects to the bus on first use, then asks the
 * server's capabilities once so the body can be escaped when the server reads markup.
 * Notifications that arrive while that question is pending wait in the shared list, and all of
 * them are sent, or all failed, when the answer comes. A name watch clears the remembered
 * capability whenever the server behind the name changes or goes away.
 */
#include "platform/gtk/services/dbus_desktop_toast.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "platform/codec/utf8.hpp"

namespace orvane::gtk {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";

// D-Bus strings are UTF-8 without NUL.
bool valid_utf8(const std::string& text) { return is_valid_utf8(text) && text.find('\0') == std::string::npos; }

// Takes ownership of `error` and frees it, so each GError must be passed here exactly once; with a
// null error the fallback text is returned.
std::string error_text(GError* error, const char* otherwise) {
    std::string text = error ? error->message : otherwise;
    if (error) g_error_free(error);
    return text;
}

// Declared ahead so that Shared's waiting list can hold pointers to it, while its own definition
// needs Shared.
struct Showing;

}  // namespace

// Held through shared_ptr by the toast, by every Showing and by each pending capability call, so
// callbacks can still reach it after the toast itself is gone.
struct DbusDesktopToast::Shared {
    DbusDesktopToastSettings settings;
    std::string app_name = "Orvane";
    // An owned reference, set only by the first successful g_bus_get; null means the next `show`
    // connects again.
    GDBusConnection* bus = nullptr;
    guint watch = 0;
    std::string owner;                 // the server that `reads_markup` was asked of
    std::optional<bool> reads_markup;  // its capability, once known
    std::vector<Showing*> waiting;     // notifications waiting for the capability

    ~Shared() { forget_bus(); }

    // Called by the destructor and by on_exit; once `bus` is null, a later `show` reconnects and
    // asks the capabilities afresh.
    void forget_bus() {
        if (watch) g_bus_unwatch_name(watch);
        watch = 0;
        if (bus) g_object_unref(bus);
        bus = nullptr;
        reads_markup.reset();
    }

    // Another server (or none) behind the name: its capabilities are asked afresh.
    void watch_server() {
        // The watch gets `this` with no ownership; forget_bus removes it before this Shared is
        // destroyed.
        watch = g_bus_watch_name_on_connection(
            bus, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
                // A different unique owner discards the answer. The first appearance after
                // watching starts with an empty `owner`, so it resets too, while the same owner
                // seen again keeps it.
                auto* s = static_cast<Shared*>(self);
                if (s->owner != owner) s->reads_markup.reset();
                s->owner = owner;
            },
            +[](GDBusConnection*, const gchar*, gpointer self) {
                // With no server, any later one must be asked again, so both the capability and
                // the owner are forgotten.
                auto* s = static_cast<Shared*>(self);
                s->reads_markup.reset();
                s->owner.clear();
            },
            this, nullptr);
    }
};

namespace {

using Shared = DbusDesktopToast::Shared;

// One notification on its way; owned by the pending call's callback.
struct Showing {
    // Keeps the shared state alive for as long as this notification's call is pending.
    std::shared_ptr<Shared> shared;
    Toast toast;
    DesktopToast::ShowDone done;

    // Takes ownership of `op` and deletes it after reporting, so every Showing must reach finish
    // exactly once; an empty `done` is skipped.
    static void finish(Showing* op, Status status) {
        std::unique_ptr<Showing> owned(op);
        if (owned->done) owned->done(std::move(status));
    }
};

void send_notification(Showing* op) {
    Shared& s = *op->shared;
    // An unknown capability counts as plain text, so the body is then sent unescaped.
    const std::string body = notification_body_text(op->toast.body, s.reads_markup.value_or(false));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // A sound adds the only hint; without one, the hints dictionary is sent empty.
    if (op->toast.sound) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(op->toast.sound->c_str()));
    // Notify's arguments in order: app name, 0 to replace no earlier notification, no icon,
    // summary, body, no actions, hints, and -1 for the server's default expiry.
    GVariant* params = g_variant_new("(susss@asa{sv}i)", s.app_name.c_str(), 0u, "", op->toast.title.c_str(),
                                     body.c_str(), g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0), &hints, -1);
    // The returned notification id is not used. The settings' timeout bounds the wait, and either
    // way the callback ends the Showing through finish.
    g_dbus_connection_call(
        s.bus, kServerName, kServerPath, kServerInterface, "Notify", params, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(s.settings.server_timeout.count()), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) {
                Showing::finish(static_cast<Showing*>(data),
                                fail("the notification could not be shown: " + error_text(error, "no answer")));
                return;
            }
            // Only the reply's existence matters; it is released and the notification reported as
            // shown.
            g_variant_unref(reply);
            Showing::finish(static_cast<Showing*>(data), ok());
        },
        op);
}

// The body is escaped only for a server that reads markup: asked once, by
// the first notification, while the ones shown meanwhile wait for the answer.
void with_capabilities(Showing* op) {
    // Only the first waiter starts GetCapabilities. For example, three shows before the answer
    // leave `waiting` at sizes 1, 2 and 3; only the first makes the call, and its callback sends
    // all three.
    Shared& s = *op->shared;
    if (s.reads_markup) return send_notification(op);
    s.waiting.push_back(op);
    if (s.waiting.size() > 1) return;
    // The callback data is a new heap copy of the shared_ptr, deleted by the callback, so the
    // state outlives a toast destroyed meanwhile.
    g_dbus_connection_call(
        s.bus, kServerName, kServerPath, kServerInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(s.settings.server_timeout.count()), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // The shared state lives while the call does.
            std::unique_ptr<std::shared_ptr<Shared>> shared(static_cast<std::shared_ptr<Shared>*>(data));
            // The list is taken out first, so it is empty whatever the outcome and a later show
            // can start a new question.
            std::vector<Showing*> waiting;
            waiting.swap((*shared)->waiting);
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // Every waiting notification fails with the same text. The capability stays unknown,
            // so the next show asks again.
            if (!reply) {
                const std::string text = "no notification service: " + error_text(error, "no answer");
                for (Showing* op : waiting) Showing::finish(op, fail(text));
                return;
            }
            bool markup = false;
            GVariantIter* iter = nullptr;
            const gchar* cap = nullptr;
            g_variant_get(reply, "(as)", &iter);
            while (g_variant_iter_loop(iter, "&s", &cap)) {
                if (g_strcmp0(cap, "body-markup") == 0) markup = true;
            }
            g_variant_iter_free(iter);
            g_variant_unref(reply);
            (*shared)->reads_markup = markup;
            for (Showing* op : waiting) send_notification(op);
        },
        new std::shared_ptr<Shared>(op->shared));
}

}  // namespace

// With markup, g_markup_escape_text makes the body show literally, so "a<b & c" is sent as "a&lt;b
// &amp; c"; without markup the text is sent unchanged.
std::string notification_body_text(std::string_view body, bool server_reads_markup) {
    if (!server_reads_markup) return std::string(body);
    gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

DbusDesktopToast::DbusDesktopToast(DbusDesktopToastSettings settings) : shared_(std::make_shared<Shared>()) {
    shared_->settings = settings;
}

DbusDesktopToast::~DbusDesktopToast() = default;

// The product name replaces the default "Orvane" only when it is non-empty.
Status DbusDesktopToast::setup(AppHandle& app) {
    if (!app.context().product_name.empty()) shared_->app_name = app.context().product_name;
    // The server is first reached by `show`.
    return ok();
}

// Pending calls keep their own references to the shared state; only the bus and watch are dropped
// here.
void DbusDesktopToast::on_exit(AppHandle&) { shared_->forget_bus(); }

void DbusDesktopToast::show(const Toast& toast, ShowDone done) {
    // Rejected before anything is allocated; `done` then hears the failure synchronously, inside
    // `show`.
    if (!valid_utf8(toast.title) || !valid_utf8(toast.body) || (toast.sound && !valid_utf8(*toast.sound))) {
        if (done) done(fail("a notification's texts must be UTF-8"));
        return;
    }
    // From here on the pending call chain owns `op` until Showing::finish.
    auto* op = new Showing{shared_, toast, std::move(done)};
    if (shared_->bus) return with_capabilities(op);
    // Connecting to the session bus is the only other wait: asynchronous too.
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            auto* op = static_cast<Showing*>(data);
            GError* error = nullptr;
            GDBusConnection* bus = g_bus_get_finish(result, &error);
            if (!bus) {
                Showing::finish(op, fail("no notification service: " + error_text(error, "no session bus")));
                return;
            }
            Shared& s = *op->shared;
            // Two shows that connect at the same time both get a bus. Only the first is kept and
            // watched, and the other's extra reference is released.
            if (!s.bus) {
                s.bus = bus;
                s.watch_server();
            } else {
                g_object_unref(bus);
            }
            with_capabilities(op);
        },
        op);
}

}  // namespace orvane::gtk
