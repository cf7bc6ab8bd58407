#include "platform/gtk/gtk_tray.hpp"

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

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

class GtkTray : public TrayImpl {
public:
    GtkTray(AppIndicator* indicator, GtkWidget* menu) : indicator_(indicator), menu_(menu) {}
    ~GtkTray() override {
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
        if (menu_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
        }
    }

private:
    AppIndicator* indicator_;
    GtkWidget* menu_;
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
    AppIndicator* indicator = has_image ? app_indicator_new_with_path(description.id.c_str(), icon_name.c_str(),
                                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                                      icon_dir.c_str())
                                        : app_indicator_new(description.id.c_str(), "",
                                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) return fail("the tray icon cannot be made");
    if (description.tooltip) app_indicator_set_title(indicator, description.tooltip->c_str());

    auto shared_sink = std::make_shared<TraySink>(std::move(sink));
    auto actions = std::make_shared<GtkMenuActions>();
    actions->activate = [shared_sink](const MenuActivation& activation) {
        if (shared_sink->menu) shared_sink->menu(activation);
    };

    GtkWidget* menu = nullptr;
    if (description.menu) {
        menu = gtk_menu_new();
        g_object_ref_sink(menu);
        fill_gtk_menu(GTK_MENU_SHELL(menu), description.menu->items, actions, nullptr, AcceleratorUse::shown);
        app_indicator_set_menu(indicator, GTK_MENU(menu));
    }
    // A StatusNotifierItem host opens the menu on its own click and reports
    // no primary click; its other activation (usually the middle button)
    // picks the menu's first item instead.
    if (menu) {
        if (GtkWidget* first = first_item(menu)) app_indicator_set_secondary_activate_target(indicator, first);
    }
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::unique_ptr<TrayImpl>(std::make_unique<GtkTray>(indicator, menu));
}

}  // namespace orvane::gtk
