/*
 * Wraps one GTK toplevel window holding a WebKit view and sends what happens to it through `sink_`
 * as window events. The constructor only stores its parts; `build` then makes the content manager,
 * the view, the window and its box, connects the signals and starts the first load, and every
 * later operation uses `window_` or `view_`. Window and view signals land in the `on_*` methods
 * and `request_close`. A view made for a page's new window is shown only after the engine's
 * ready-to-show. The destructor disconnects every handler tied to this object before letting go of
 * its references.
 */
#include "platform/gtk/gtk_window.hpp"

#include <algorithm>
#include <cmath>

#include "platform/gtk/command_bridge_channel.hpp"
#include "platform/gtk/gtk_shell_backend.hpp"
#include "platform/gtk/web_view_cookies.hpp"
#include "platform/gtk/web_view_handlers.hpp"
#include "platform/shell_names.hpp"

namespace orvane::gtk {

// `backend_` is a reference kept for the object's whole life: the destructor and `on_destroyed`
// both call into it.
GtkWindowImpl::GtkWindowImpl(GtkShellBackend& backend, const ShellWindowSpec& description, WindowSink sink)
    : handlers(description), backend_(backend), sink_(std::move(sink)), label_(description.label) {}

GtkWindowImpl::~GtkWindowImpl() {
    // Runs before any reference goes, so the backend stops finding this object by its view;
    // `on_destroyed` may already have done the same.
    backend_.forget(this);
    if (content_) {
        // Handlers tied to this object are removed before the release, so none can run on it once
        // it is gone.
        g_signal_handlers_disconnect_by_data(content_, this);
        g_object_unref(content_);
    }
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (accel_group_) g_object_unref(accel_group_);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        // `destroyed_` is set by the destroy signal; a window the user or the page already closed
        // is not destroyed twice, yet the reference from `build` is still released.
        if (!destroyed_) gtk_widget_destroy(window_);
        g_object_unref(window_);
    }
    // Released last, after the window that contained it, dropping the extra reference `build`
    // took.
    if (view_) g_object_unref(view_);
}

Status GtkWindowImpl::build(const ShellWindowSpec& description) {
    // Owned by this object and released in the destructor; every script is added before the view
    // exists.
    content_ = webkit_user_content_manager_new();
    auto add_script = [&](const char* source, WebKitUserContentInjectedFrames frames) {
        WebKitUserScript* script =
            webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        // The manager keeps its own reference to the script.
        webkit_user_script_unref(script);
    };
    // The backend's scripts go to every frame and are added first; the window's own scripts reach
    // only the top frame. All run at document start.
    for (const auto& s : backend_.page_scripts()) add_script(s.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    for (const auto& s : description.init_scripts) add_script(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);

    WebKitWebView* related = nullptr;
    // A view related to its opener takes the opener's web context, so only a view with no opener
    // is given the backend's context.
    if (description.features && description.features->opener) related = static_cast<WebKitWebView*>(description.features->opener.get());
    if (related) {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             content_, nullptr));
    } else {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(),
                                             "user-content-manager", content_, nullptr));
    }
    // Ours too: a window closed by the user or the page destroys its view
    // before this object goes, and the view's handlers are disconnected then.
    g_object_ref(view_);
    // On the view, not on the content manager, which an opened window shares
    // with its opener: its pages' calls are made in its own name.
    install_command_bridge(view_, *this);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK owns toplevel windows; this reference keeps the pointer valid after a destroy until the
    // destructor.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), description.title.c_str());
    if (description.inner_size) {
        // The cast truncates: a logical width of 800.9 becomes 800.
        const int width = static_cast<int>(description.inner_size->width);
        const int height = static_cast<int>(description.inner_size->height);
        gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
        // A window that cannot be resized takes its size from its request,
        // not from its default size.
        if (!description.resizable) gtk_widget_set_size_request(window_, width, height);
    }
    gtk_window_set_resizable(GTK_WINDOW(window_), description.resizable);
    if (description.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(description.min_inner_size->width);
        hints.min_height = static_cast<int>(description.min_inner_size->height);
        // Only a minimum is hinted; no maximum is set.
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (description.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    // A non-finite position is refused by `set_position` and simply ignored here.
    if (description.position) (void)set_position(*description.position);
    // The size and position a page asked for when it opened this window are applied after the
    // description's, so they win; the size is kept at least 1 by 1.
    if (description.features && description.features->size) {
        gtk_window_set_default_size(GTK_WINDOW(window_), std::max(1, static_cast<int>(description.features->size->width)),
                                    std::max(1, static_cast<int>(description.features->size->height)));
    }
    if (description.features && description.features->position) {
        gtk_window_move(GTK_WINDOW(window_), static_cast<int>(description.features->position->x),
                        static_cast<int>(description.features->position->y));
    }
    // Only a window opened by a page waits; `show` defers to `on_ready_to_show` until then.
    awaiting_ready_ = related != nullptr;
    gtk_window_set_decorated(GTK_WINDOW(window_), description.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window_), description.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), description.skip_taskbar);
    // The one flag also keeps the window out of the pager.
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), description.skip_taskbar);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), description.focused);
    // accept_first_mouse needs nothing here: X delivers the click that
    // activates a window to that window, and GTK hands it to the web view.
    if (description.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window_);
        // Without an RGBA visual the window stays opaque, though the view's background is still
        // made clear below.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
        gtk_widget_set_app_paintable(window_, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Packed at the end so that a menu bar packed at the start by `set_menu_bar` sits above the
    // view.
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_show(box_);
    // Connected before the first load, so the view's earliest signals already reach this object.
    connect_signals();

    // A view made for a page's new window gets its page from the engine.
    if (!related) {
        if (const auto* app = std::get_if<PageAddress::App>(&description.url.target)) {
            std::string path = app->path;
            // An app path such as "index.html" becomes "/index.html" and is then put after
            // `kLocalOrigin`.
            if (!path.starts_with("/")) path.insert(path.begin(), '/');
            webkit_web_view_load_uri(view_, (std::string(kLocalOrigin) + path).c_str());
        } else {
            webkit_web_view_load_uri(view_, std::get<Url>(description.url.target).href().c_str());
        }
    }
    return {};
}

// Replaces any earlier bar and accelerator group; needs `build` to have run, since it uses
// `window_` and `box_`. The bar becomes the box's; the group gets its own reference here.
void GtkWindowImpl::set_menu_bar(GtkWidget* bar, GtkAccelGroup* group) {
    if (menu_bar_) gtk_widget_destroy(menu_bar_);
    if (accel_group_) {
        gtk_window_remove_accel_group(GTK_WINDOW(window_), accel_group_);
        g_object_unref(accel_group_);
    }
    menu_bar_ = bar;
    accel_group_ = group ? GTK_ACCEL_GROUP(g_object_ref(group)) : nullptr;
    if (accel_group_) gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_);
    gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
}

void GtkWindowImpl::connect_signals() {
    // Returning TRUE stops GTK's default destroy; `request_close` returns true when the window is
    // to stay.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         return static_cast<GtkWindowImpl*>(self)->request_close();
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<GtkWindowImpl*>(self)->on_destroyed();
                     }),
                     this);
    g_signal_connect(window_, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer self) -> gboolean {
                         // The event's values are logical pixels; `on_configure` scales them.
                         // FALSE lets GTK handle the event as well.
                         static_cast<GtkWindowImpl*>(self)->on_configure(e->x, e->y, e->width, e->height);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<GtkWindowImpl*>(self)->on_focus(true);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<GtkWindowImpl*>(self)->on_focus(false);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         static_cast<GtkWindowImpl*>(self)->on_scale_changed();
                     }),
                     this);
    connect_web_view_handlers(view_, *this);
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         static_cast<GtkWindowImpl*>(self)->on_ready_to_show();
                     }),
                     this);
    // window.close() from the page (the engine allows it only in windows that
    // a page opened): like a close by the user.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         (void)static_cast<GtkWindowImpl*>(self)->close();
                     }),
                     this);
}

// ---- operations and queries ----

Status GtkWindowImpl::navigate(const Url& url) {
    webkit_web_view_load_uri(view_, url.href().c_str());
    return {};
}
Status GtkWindowImpl::show() {
    // For a window opened by a page, showing waits for ready-to-show; the wish is remembered.
    if (awaiting_ready_) {
        show_when_ready_ = true;
        return {};
    }
    gtk_widget_show(window_);
    return {};
}
Status GtkWindowImpl::hide() {
    // Also cancels a show still waiting for ready-to-show.
    show_when_ready_ = false;
    gtk_widget_hide(window_);
    return {};
}
Status GtkWindowImpl::close() {
    // Destroys only when nothing vetoes; the destroy then reaches `on_destroyed`. After a destroy
    // `request_close` returns true, so nothing is destroyed twice.
    if (!request_close()) gtk_widget_destroy(window_);
    return {};
}
Status GtkWindowImpl::unminimize() {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
}
Status GtkWindowImpl::set_focus() {
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}
// GTK moves windows by whole pixels: the nearest one, never a truncated one
// (874.5 goes to 875, -0.5 to -1).
Status GtkWindowImpl::set_position(LogicalPosition p) {
    // `std::lround` has no meaningful result for NaN or infinity, so those are refused first.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return fail("not a position");
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
    return {};
}
Status GtkWindowImpl::set_size(LogicalSize s) {
    // Truncated, unlike positions, then kept at least 1: a width of 0.4 becomes 0 and then 1.
    const int width = std::max(1, static_cast<int>(s.width));
    const int height = std::max(1, static_cast<int>(s.height));
    // A window that cannot be resized sizes itself by its request, so the request follows the new
    // size.
    if (!gtk_window_get_resizable(GTK_WINDOW(window_))) gtk_widget_set_size_request(window_, width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    return {};
}
Status GtkWindowImpl::set_maximized(bool on) {
    on ? gtk_window_maximize(GTK_WINDOW(window_)) : gtk_window_unmaximize(GTK_WINDOW(window_));
    return {};
}
Status GtkWindowImpl::set_fullscreen(bool on) {
    on ? gtk_window_fullscreen(GTK_WINDOW(window_)) : gtk_window_unfullscreen(GTK_WINDOW(window_));
    return {};
}
Status GtkWindowImpl::set_decorations(bool on) {
    gtk_window_set_decorated(GTK_WINDOW(window_), on);
    return {};
}
Status GtkWindowImpl::eval(const std::string& script) {
    // Nothing waits for the script: its result and any error are dropped.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}
Status GtkWindowImpl::reload() {
    webkit_web_view_reload(view_);
    return {};
}
Status GtkWindowImpl::go_back() {
    webkit_web_view_go_back(view_);
    return {};
}
Status GtkWindowImpl::go_forward() {
    webkit_web_view_go_forward(view_);
    return {};
}
Status GtkWindowImpl::set_zoom(double f) {
    webkit_web_view_set_zoom_level(view_, f);
    return {};
}
Status GtkWindowImpl::set_title(const std::string& t) {
    gtk_window_set_title(GTK_WINDOW(window_), t.c_str());
    return {};
}
// Linux desktops show no badge on a window: accepted, nothing visible changes.
Status GtkWindowImpl::set_badge_count(std::optional<std::int64_t>) { return {}; }
// The urgency hint: the desktop marks the window until it gets the focus.
Status GtkWindowImpl::request_user_attention(UserAttentionType) {
    // Cleared again in `on_focus` when the window gets the focus.
    gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
    return {};
}
void GtkWindowImpl::set_cookie(const CookieRecord& cookie, std::function<void(Status)> done) {
    add_web_view_cookie(view_, cookie, std::move(done));
}
Result<double> GtkWindowImpl::zoom() { return webkit_web_view_get_zoom_level(view_); }
Result<bool> GtkWindowImpl::is_visible() { return static_cast<bool>(gtk_widget_is_visible(window_)); }
Result<bool> GtkWindowImpl::is_focused() { return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(window_))); }
Result<bool> GtkWindowImpl::is_decorated() {
    return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(window_)));
}
// Before the window is realized there is no GdkWindow, and every state reads false.
Result<bool> GtkWindowImpl::state_has(GdkWindowState flag) {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return false;
    return (gdk_window_get_state(gdk) & flag) != 0;
}
Result<PhysicalPosition> GtkWindowImpl::outer_position() {
    // GTK works in logical pixels times an integer scale: a frame at x 100 with scale 2 is
    // reported at 200.
    int scale = gtk_widget_get_scale_factor(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    int x = 0, y = 0;
    if (gdk) {
        GdkRectangle frame;
        // The frame extents include the window manager's decorations; before realization the
        // fallback gives GTK's own idea of the position.
        gdk_window_get_frame_extents(gdk, &frame);
        x = frame.x;
        y = frame.y;
    } else {
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    }
    return PhysicalPosition{x * scale, y * scale};
}
Result<PhysicalSize> GtkWindowImpl::outer_size() {
    int scale = gtk_widget_get_scale_factor(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    int w = 0, h = 0;
    if (gdk) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        w = frame.width;
        h = frame.height;
    } else {
        gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    }
    return PhysicalSize{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
}
Result<PhysicalSize> GtkWindowImpl::inner_size() {
    int scale = gtk_widget_get_scale_factor(window_);
    int w = 0, h = 0;
    // The size GTK gives for the window, without the frame that the window manager draws, scaled
    // like the others.
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return PhysicalSize{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
}
Result<double> GtkWindowImpl::scale_factor() { return static_cast<double>(gtk_widget_get_scale_factor(window_)); }
Result<std::string> GtkWindowImpl::url() {
    const char* uri = webkit_web_view_get_uri(view_);
    return std::string(uri ? uri : "");
}
Result<std::vector<MonitorInfo>> GtkWindowImpl::monitors() {
    GdkDisplay* display = gtk_widget_get_display(window_);
    std::vector<MonitorInfo> out;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        // The work area leaves out panels; each monitor is scaled by its own factor.
        gdk_monitor_get_workarea(m, &area);
        int scale = gdk_monitor_get_scale_factor(m);
        out.push_back(MonitorInfo{{area.x * scale, area.y * scale},
                                  {static_cast<std::uint32_t>(area.width * scale),
                                   static_cast<std::uint32_t>(area.height * scale)},
                                  static_cast<double>(scale)});
    }
    return out;
}

// ---- signals ----

bool GtkWindowImpl::request_close() {
    // After a destroy the window is reported as kept, so no close event is sent and `close`
    // destroys nothing.
    if (destroyed_) return true;
    WindowCloseRequested request;
    sink_.event(request);
    // The sink's handlers decide through `veto` while the event is delivered; it is read only
    // afterwards.
    return *request.veto;  // true keeps the window
}

void GtkWindowImpl::on_destroyed() {
    // Set before anything else so that `request_close` and the destructor see it at once.
    destroyed_ = true;
    backend_.forget(this);
    sink_.event(WindowDestroyed{});
}

void GtkWindowImpl::on_configure(int x, int y, int w, int h) {
    int scale = gtk_widget_get_scale_factor(window_);
    PhysicalPosition pos{x * scale, y * scale};
    PhysicalSize size{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
    // Only changes are reported; each of size and position is compared with its own last value.
    if (size.width != last_size_.width || size.height != last_size_.height) {
        last_size_ = size;
        sink_.event(WindowResized{size});
    }
    if (pos.x != last_position_.x || pos.y != last_position_.y) {
        last_position_ = pos;
        sink_.event(WindowMoved{pos});
    }
}

void GtkWindowImpl::on_focus(bool in) {
    // Clears the hint set by `request_user_attention`.
    if (in) gtk_window_set_urgency_hint(GTK_WINDOW(window_), FALSE);
    sink_.event(WindowFocused{in});
}

void GtkWindowImpl::on_scale_changed() {
    int scale = gtk_widget_get_scale_factor(window_);
    // The signal can fire without a change; only a new factor is reported.
    if (scale == last_scale_) return;
    last_scale_ = scale;
    sink_.event(WindowScaleFactorChanged{static_cast<double>(scale)});
}

void GtkWindowImpl::on_ready_to_show() {
    // Only the first ready-to-show of a window opened by a page does anything.
    if (!awaiting_ready_) return;
    awaiting_ready_ = false;
    // The size and place the opening page asked for, where it asked.
    GdkRectangle geometry{};
    // The geometry the opening page asked for, from the view's window properties.
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view_), &geometry);
    if (geometry.width > 0 && geometry.height > 0) gtk_window_resize(GTK_WINDOW(window_), geometry.width, geometry.height);
    // A geometry at 0,0 leaves the window where it is.
    if (geometry.x > 0 || geometry.y > 0) gtk_window_move(GTK_WINDOW(window_), geometry.x, geometry.y);
    // Shown only if `show` was called while the window waited.
    if (show_when_ready_) gtk_widget_show(window_);
}

}  // namespace orvane::gtk
