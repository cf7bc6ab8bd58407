#include "platform/gtk/gtk_tray.hpp"

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/gtk/gtk_menu.hpp"

namespace orvane::gtk {
namespace {

// Writes the image as a PNG under `dir`; false when it cannot.
bool write_icon(const RgbaImage& image, const std::string& dir, const std::string& name) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return false;
    }
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    if (!pixbuf) return false;
    // Written aside, then renamed: a host never reads half a file.
    const std::string path = dir + "/" + name + ".png";
    const std::string partial = path + ".part";
    bool saved = gdk_pixbuf_save(pixbuf, partial.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (saved && g_rename(partial.c_str(), path.c_str()) == 0) return true;
    g_unlink(partial.c_str());
    return false;
}

// Writes PNG bytes as they are under `dir`, replacing the file at once (a
// host never reads half a file); false when it cannot.
bool write_png_icon(std::span<const std::uint8_t> png, const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name + ".png";
    return g_file_set_contents(path.c_str(), reinterpret_cast<const gchar*>(png.data()), static_cast<gssize>(png.size()),
                               nullptr);
}

// What an indicator is made of; the same for each one made.
struct IndicatorParts {
    std::string id;
    std::string icon_name;  // empty: no image
    std::string icon_dir;
    std::optional<std::string> title;
    GtkWidget* menu = nullptr;       // the tray's
    GtkWidget* secondary = nullptr;  // within `menu`
};

AppIndicator* make_indicator(const IndicatorParts& parts) {
    AppIndicator* indicator =
        !parts.icon_name.empty()
            ? app_indicator_new_with_path(parts.id.c_str(), parts.icon_name.c_str(),
                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS, parts.icon_dir.c_str())
            : app_indicator_new(parts.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) return nullptr;
    if (parts.title) app_indicator_set_title(indicator, parts.title->c_str());
    if (parts.menu) app_indicator_set_menu(indicator, GTK_MENU(parts.menu));
    // A StatusNotifierItem host opens the menu on its own click and reports
    // no primary click; its other activation (usually the middle button)
    // picks the menu's first item instead.
    if (parts.secondary) app_indicator_set_secondary_activate_target(indicator, parts.secondary);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return indicator;
}

constexpr const char* kTrayHostName = "org.kde.StatusNotifierWatcher";
// How long an indicator may go without its proxy for a host that is there.
constexpr int kProxySeconds = 3;
constexpr int kMaxRemakes = 3;

// libayatana-appindicator (0.5.92) asks for the session bus twice at once:
// for its own connection, and for its watch of the tray host's name. When the
// watch answers first (a busy machine, a desktop starting up), the library
// makes its proxy for the host with no connection yet (a GLib-GIO-CRITICAL
// from g_dbus_proxy_new), and the item never registers. So the tray watches
// the host's name too: while a host is there and the indicator has no proxy
// for it (its "connected" property), the indicator is made anew.
class GtkTray : public TrayImpl {
public:
    GtkTray(IndicatorParts parts, AppIndicator* indicator) : parts_(std::move(parts)), indicator_(indicator) {
        host_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kTrayHostName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &GtkTray::on_host_appeared, &GtkTray::on_host_vanished, this, nullptr);
    }
    ~GtkTray() override {
        g_bus_unwatch_name(host_watch_);
        stop_checks();
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
        if (parts_.menu) {
            gtk_widget_destroy(parts_.menu);
            g_object_unref(parts_.menu);
        }
    }

private:
    static void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* tray = static_cast<GtkTray*>(self);
        tray->seconds_without_proxy_ = 0;
        if (tray->check_ == 0) tray->check_ = g_timeout_add_seconds(1, &GtkTray::on_check, tray);
    }
    static void on_host_vanished(GDBusConnection*, const gchar*, gpointer self) {
        // Without a host the library shows its own fallback icon.
        static_cast<GtkTray*>(self)->stop_checks();
    }
    static gboolean on_check(gpointer self) {
        auto* tray = static_cast<GtkTray*>(self);
        gboolean connected = FALSE;
        g_object_get(tray->indicator_, "connected", &connected, nullptr);
        if (connected) {
            tray->check_ = 0;
            return G_SOURCE_REMOVE;
        }
        if (++tray->seconds_without_proxy_ < kProxySeconds) return G_SOURCE_CONTINUE;
        if (tray->remakes_ == kMaxRemakes) {
            std::fprintf(stderr, "orvane: the tray icon did not reach the tray host\n");
            tray->check_ = 0;
            return G_SOURCE_REMOVE;
        }
        tray->remake();
        return G_SOURCE_CONTINUE;
    }
    void remake() {
        ++remakes_;
        seconds_without_proxy_ = 0;
        // Disposed whatever still holds it (the library's lost callback keeps
        // a reference): its item and menu leave the bus before the new ones
        // take their paths.
        g_object_run_dispose(G_OBJECT(indicator_));
        g_object_unref(indicator_);
        indicator_ = make_indicator(parts_);
    }
    void stop_checks() {
        if (check_ != 0) g_source_remove(check_);
        check_ = 0;
    }

    IndicatorParts parts_;
    AppIndicator* indicator_;
    guint host_watch_ = 0;
    guint check_ = 0;
    int seconds_without_proxy_ = 0;
    int remakes_ = 0;
};

// Puts `dir` on the default icon theme's search path unless it is there.
//
// Without a StatusNotifierWatcher, libayatana-appindicator (0.5.92) falls
// back to a GtkStatusIcon and, at each change of it, looks for the
// indicator's theme folder in that search path with a loop that goes on
// reading past the array's end while it finds no match and reads nulls
// (where ASan's allocator leaves zeros it reads on into unmapped memory: a
// SEGV at start-up). With the folder already there the loop stops on it
// within the array. Done once, before the indicator exists, this also spares
// the theme the library's own append, which drops every lookup made so far
// and rescans the themes on the loop.
void put_on_icon_search_path(const std::string& dir) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return;
    gchar** path = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &path, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i) present = g_strcmp0(path[i], dir.c_str()) == 0;
    g_strfreev(path);
    if (!present) gtk_icon_theme_append_search_path(theme, dir.c_str());
}

// The menu's first item that is not a separator.
GtkWidget* first_item(GtkWidget* menu) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) {
        if (!GTK_IS_SEPARATOR_MENU_ITEM(c->data)) found = GTK_WIDGET(c->data);
    }
    g_list_free(children);
    return found;
}

}  // namespace

Result<std::unique_ptr<TrayImpl>> make_gtk_tray(const NotifyIconSpec& description, TraySink sink,
                                                const std::string& icon_dir) {
    if (description.id.empty()) return fail("a tray icon needs an identifier");
    std::string icon_name = description.id;
    const bool has_image =
        !icon_dir.empty() && (description.image ? write_icon(*description.image, icon_dir, icon_name)
                                                : !description.image_png.empty() &&
                                                      write_png_icon(description.image_png, icon_dir, icon_name));

    if (has_image) put_on_icon_search_path(icon_dir);
    IndicatorParts parts;
    parts.id = description.id;
    if (has_image) {
        parts.icon_name = icon_name;
        parts.icon_dir = icon_dir;
    }
    parts.title = description.tooltip;

    auto shared_sink = std::make_shared<TraySink>(std::move(sink));
    auto actions = std::make_shared<GtkMenuActions>();
    actions->activate = [shared_sink](const MenuActivation& activation) {
        if (shared_sink->menu) shared_sink->menu(activation);
    };
    if (description.menu) {
        parts.menu = gtk_menu_new();
        g_object_ref_sink(parts.menu);
        fill_gtk_menu(GTK_MENU_SHELL(parts.menu), description.menu->items, actions, nullptr, AcceleratorUse::shown);
        parts.secondary = first_item(parts.menu);
    }
    AppIndicator* indicator = make_indicator(parts);
    if (!indicator) {
        if (parts.menu) {
            gtk_widget_destroy(parts.menu);
            g_object_unref(parts.menu);
        }
        return fail("the tray icon cannot be made");
    }
    return std::unique_ptr<TrayImpl>(std::make_unique<GtkTray>(std::move(parts), indicator));
}

}  // namespace orvane::gtk
