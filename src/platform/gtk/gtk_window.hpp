#pragma once

// One native window with its web view. The core checks that the window still
// exists before it calls any of these, so they do not check again.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <string>

#include "platform/backend.hpp"
#include "platform/gtk/web_view_handlers.hpp"

namespace orvane::gtk {

class GtkShellBackend;

class GtkWindowImpl : public WindowImpl {
public:
    GtkWindowImpl(GtkShellBackend& backend, const ShellWindowSpec& description, WindowSink sink);
    ~GtkWindowImpl() override;

    Status build(const ShellWindowSpec& description);
    WebKitWebView* web_view() const { return view_; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
    // Puts `bar` above the web view, in place of the one before, and makes the
    // window take the keys of `group`.
    void set_menu_bar(GtkWidget* bar, GtkAccelGroup* group);
    GtkShellBackend& backend() const { return backend_; }
    const std::string& label() const { return label_; }
    WindowSink& sink() { return sink_; }
    // May this window's top-level frame load `uri`? Asked by the web process
    // before the request leaves it, and again when its response comes;
    // sub-frames are never asked.
    bool allows_top_level_navigation(const char* uri);
    // May this window's top-level document at `url` ask the user for
    // credentials (top_level_authentication.hpp)?
    bool allows_top_level_authentication(const Url& url);
    // The address of the top-level load between its start and its commit;
    // empty otherwise (top_level_authentication.cpp keeps it).
    std::string top_level_load_in_flight;
    // Who asks for windows and dialogs, and the input that may open them
    // (web_view_handlers.cpp keeps them).
    PageRequests requests;

    Status navigate(const Url& url) override;
    Status show() override;
    Status hide() override;
    Status close() override;
    Status unminimize() override;
    Status set_focus() override;
    Status set_position(LogicalPosition p) override;
    Status set_size(LogicalSize s) override;
    Status set_maximized(bool on) override;
    Status set_fullscreen(bool on) override;
    Status set_decorations(bool on) override;
    Status eval(const std::string& script) override;
    Status reload() override;
    Status go_back() override;
    Status go_forward() override;
    Status set_zoom(double f) override;
    Status set_title(const std::string& t) override;
    Status set_badge_count(std::optional<std::int64_t>) override;
    Status request_user_attention(UserAttentionType) override;
    void set_cookie(const CookieRecord& cookie, std::function<void(Status)> done) override;
    Result<double> zoom() override;
    Result<bool> is_visible() override;
    Result<bool> is_minimized() override { return state_has(GDK_WINDOW_STATE_ICONIFIED); }
    Result<bool> is_maximized() override { return state_has(GDK_WINDOW_STATE_MAXIMIZED); }
    Result<bool> is_fullscreen() override { return state_has(GDK_WINDOW_STATE_FULLSCREEN); }
    Result<bool> is_focused() override;
    Result<bool> is_decorated() override;
    Result<PhysicalPosition> outer_position() override;
    Result<PhysicalSize> outer_size() override;
    Result<PhysicalSize> inner_size() override;
    Result<double> scale_factor() override;
    Result<std::string> url() override;
    Result<std::vector<MonitorInfo>> monitors() override;

    ShellWindowSpec handlers;  // the handlers of the description (the rest is unused)

private:
    // Signal handlers.
    bool request_close();
    void on_destroyed();
    void on_configure(int x, int y, int w, int h);
    void on_focus(bool in);
    void on_scale_changed();
    void on_ready_to_show();
    void connect_signals();
    Result<bool> state_has(GdkWindowState flag);

    GtkShellBackend& backend_;
    WindowSink sink_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* box_ = nullptr;  // the menu bar, when there is one, then the view
    GtkWidget* menu_bar_ = nullptr;
    GtkAccelGroup* accel_group_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    bool destroyed_ = false;
    // A page's new window waits for the engine's "ready-to-show" (its page's
    // window features are known then) before it appears.
    bool awaiting_ready_ = false;
    bool show_when_ready_ = false;
    PhysicalPosition last_position_{INT32_MIN, INT32_MIN};
    PhysicalSize last_size_{0, 0};
    int last_scale_ = 0;
};

}  // namespace orvane::gtk
