/*
 * Runs the desktop shell on GTK and WebKitGTK. GtkShellBackend owns one web context, serves
 * local-scheme pages from the shell context, routes downloads to their window, and runs gtk_main
 * while idle callbacks drain the core's task queue. Each GtkWindowImpl pairs a top-level GtkWindow
 * with a WebKitWebView and a user content manager holding the command bridge, passing GTK and
 * WebKit signals to its WindowSink or to handlers copied from its spec. The backend maps each view
 * to its window for context-level signals; windows are added after build and removed on destroy or
 * destruction.
 */
#include "platform/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "platform/app_shell.hpp"
#include "platform/gtk/bridge_scripts.hpp"
#include "platform/shell_names.hpp"

namespace orvane::gtk {
namespace {

class GtkShellBackend;

// Example: identifier "app" with base "/home/u/.local/share" gives
// "/home/u/.local/share/app/webkit"; init uses it for both the data and the cache base.
std::string data_dir_for(const std::string& identifier, const char* base) {
    return std::string(base) + "/" + identifier + "/webkit";
}

// One native window with its web view.
class GtkWindowImpl : public WindowImpl {
public:
    // Only copies the spec and sink; no GTK object exists until build, so until then window_ is
    // null and every method reports the window as gone.
    GtkWindowImpl(GtkShellBackend& backend, const ShellWindowSpec& description, WindowSink sink);
    ~GtkWindowImpl() override;

    // Called once, right after construction; create_window does so and registers the view only
    // when this succeeds.
    Status build(const ShellWindowSpec& description);
    WebKitWebView* web_view() const { return view_; }
    GtkWidget* widget() const { return window_; }

    // Each override checks alive() first: before build or after the destroy signal it returns an
    // error instead of acting on the widget.
    Status navigate(const Url& url) override {
        if (!alive()) return gone();
        webkit_web_view_load_uri(view_, url.href().c_str());
        return {};
    }
    Status show() override {
        if (!alive()) return gone();
        gtk_widget_show(window_);
        return {};
    }
    Status hide() override {
        if (!alive()) return gone();
        gtk_widget_hide(window_);
        return {};
    }
    Status close() override {
        if (!alive()) return gone();
        // request_close returns true on a veto; only without one is the widget destroyed, which
        // then runs on_destroyed through the destroy signal.
        if (!request_close()) gtk_widget_destroy(window_);
        return {};
    }
    Status unminimize() override {
        if (!alive()) return gone();
        gtk_window_deiconify(GTK_WINDOW(window_));
        return {};
    }
    Status set_focus() override {
        if (!alive()) return gone();
        gtk_window_present(GTK_WINDOW(window_));
        gtk_widget_grab_focus(GTK_WIDGET(view_));
        return {};
    }
    Status set_position(LogicalPosition p) override {
        if (!alive()) return gone();
        gtk_window_move(GTK_WINDOW(window_), static_cast<int>(p.x), static_cast<int>(p.y));
        return {};
    }
    Status set_size(LogicalSize s) override {
        if (!alive()) return gone();
        // Clamped to at least 1 because GTK rejects zero or negative sizes; e.g. width 0.4
        // truncates to 0 and becomes 1.
        gtk_window_resize(GTK_WINDOW(window_), std::max(1, static_cast<int>(s.width)), std::max(1, static_cast<int>(s.height)));
        return {};
    }
    Status set_maximized(bool on) override {
        if (!alive()) return gone();
        on ? gtk_window_maximize(GTK_WINDOW(window_)) : gtk_window_unmaximize(GTK_WINDOW(window_));
        return {};
    }
    Status set_fullscreen(bool on) override {
        if (!alive()) return gone();
        on ? gtk_window_fullscreen(GTK_WINDOW(window_)) : gtk_window_unfullscreen(GTK_WINDOW(window_));
        return {};
    }
    Status set_decorations(bool on) override {
        if (!alive()) return gone();
        gtk_window_set_decorated(GTK_WINDOW(window_), on);
        return {};
    }
    Status eval(const std::string& script) override {
        if (!alive()) return gone();
        // No cancellable and no callback: the script's result and any error it throws are never
        // seen here.
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return {};
    }
    Status reload() override {
        if (!alive()) return gone();
        webkit_web_view_reload(view_);
        return {};
    }
    Status go_back() override {
        if (!alive()) return gone();
        webkit_web_view_go_back(view_);
        return {};
    }
    Status go_forward() override {
        if (!alive()) return gone();
        webkit_web_view_go_forward(view_);
        return {};
    }
    Status set_zoom(double f) override {
        if (!alive()) return gone();
        webkit_web_view_set_zoom_level(view_, f);
        return {};
    }
    Status set_title(const std::string& t) override {
        if (!alive()) return gone();
        gtk_window_set_title(GTK_WINDOW(window_), t.c_str());
        return {};
    }
    // Linux desktops show no badge on a window: accepted, nothing visible changes.
    Status set_badge_count(std::optional<std::int64_t>) override {
        if (!alive()) return gone();
        return {};
    }
    // The urgency hint: the desktop marks the window until it gets the focus.
    Status request_user_attention(UserAttentionType) override {
        if (!alive()) return gone();
        gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
        return {};
    }
    Result<double> zoom() override {
        if (!alive()) return gone();
        return webkit_web_view_get_zoom_level(view_);
    }
    Result<bool> is_visible() override {
        if (!alive()) return gone();
        return static_cast<bool>(gtk_widget_is_visible(window_));
    }
    // All three read GDK window state flags through state_has, so they report false while the
    // window is unrealized.
    Result<bool> is_minimized() override { return state_has(GDK_WINDOW_STATE_ICONIFIED); }
    Result<bool> is_maximized() override { return state_has(GDK_WINDOW_STATE_MAXIMIZED); }
    Result<bool> is_fullscreen() override { return state_has(GDK_WINDOW_STATE_FULLSCREEN); }
    Result<bool> is_focused() override {
        if (!alive()) return gone();
        return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(window_)));
    }
    Result<bool> is_decorated() override {
        if (!alive()) return gone();
        return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(window_)));
    }
    Result<PhysicalPosition> outer_position() override {
        if (!alive()) return gone();
        // GTK gives logical pixels; multiplying by the integer scale factor gives physical ones,
        // e.g. frame x 100 at scale 2 reports 200.
        int scale = gtk_widget_get_scale_factor(window_);
        GdkWindow* gdk = gtk_widget_get_window(window_);
        int x = 0, y = 0;
        // Once realized, the frame extents include the window manager's decorations; an unrealized
        // window falls back to GTK's own stored position.
        if (gdk) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            x = frame.x;
            y = frame.y;
        } else {
            gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        }
        return PhysicalPosition{x * scale, y * scale};
    }
    Result<PhysicalSize> outer_size() override {
        if (!alive()) return gone();
        int scale = gtk_widget_get_scale_factor(window_);
        GdkWindow* gdk = gtk_widget_get_window(window_);
        int w = 0, h = 0;
        // As in outer_position: the frame size with decorations when realized, else GTK's stored
        // size.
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
    Result<PhysicalSize> inner_size() override {
        if (!alive()) return gone();
        int scale = gtk_widget_get_scale_factor(window_);
        int w = 0, h = 0;
        // gtk_window_get_size gives the client area without decorations, unlike outer_size's frame
        // extents; scaled the same way.
        gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
        return PhysicalSize{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
    }
    Result<double> scale_factor() override {
        if (!alive()) return gone();
        return static_cast<double>(gtk_widget_get_scale_factor(window_));
    }
    Result<std::string> url() override {
        if (!alive()) return gone();
        const char* uri = webkit_web_view_get_uri(view_);
        return std::string(uri ? uri : "");
    }
    Result<std::vector<MonitorInfo>> monitors() override {
        if (!alive()) return gone();
        GdkDisplay* display = gtk_widget_get_display(window_);
        std::vector<MonitorInfo> out;
        // Each monitor's work area is scaled by that monitor's own factor, which can differ from
        // the window's factor.
        int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i) {
            GdkMonitor* m = gdk_display_get_monitor(display, i);
            GdkRectangle area;
            gdk_monitor_get_workarea(m, &area);
            int scale = gdk_monitor_get_scale_factor(m);
            out.push_back(MonitorInfo{{area.x * scale, area.y * scale},
                                      {static_cast<std::uint32_t>(area.width * scale),
                                       static_cast<std::uint32_t>(area.height * scale)},
                                      static_cast<double>(scale)});
        }
        return out;
    }

    // Signal handlers.
    bool request_close();
    void on_destroyed();
    void on_configure(int x, int y, int w, int h);
    void on_focus(bool in);
    void on_scale_changed();
    bool on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    GtkWidget* on_create(WebKitNavigationAction* action);
    void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
    bool on_download_destination(WebKitDownload* download, const char* suggested);
    void on_download_finished(WebKitDownload* download, bool success);

    ShellWindowSpec handlers;  // the handlers of the description (the rest is unused)

private:
    // True only from build until the destroy signal; destroyed_ is set in on_destroyed while
    // window_ keeps its reference until the destructor.
    bool alive() const { return window_ != nullptr && !destroyed_; }
    static std::unexpected<Error> gone() { return fail("the window has been closed"); }
    // An unrealized window has no GdkWindow; every flag then reads as false rather than as an
    // error.
    Result<bool> state_has(GdkWindowState flag) {
        if (!alive()) return gone();
        GdkWindow* gdk = gtk_widget_get_window(window_);
        if (!gdk) return false;
        return (gdk_window_get_state(gdk) & flag) != 0;
    }

    GtkShellBackend& backend_;
    WindowSink sink_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    bool destroyed_ = false;
    // INT32_MIN means no position seen yet, so the first configure event reports a move; the zero
    // size and zero scale work the same way for the first resize and scale notices.
    PhysicalPosition last_position_{INT32_MIN, INT32_MIN};
    PhysicalSize last_size_{0, 0};
    int last_scale_ = 0;
};

class GtkShellBackend : public Backend {
public:
    explicit GtkShellBackend(GtkBackendOptions options) : options_(std::move(options)) {}

    Status init(const ShellContext& context, std::shared_ptr<AppCore> core) override;
    int run(std::function<void()> on_ready) override;
    void quit(int code) override;
    void wake() override;
    Result<std::unique_ptr<WindowImpl>> create_window(const ShellWindowSpec& description, WindowSink sink) override;
    void restart() override;
    // Only windows built afterwards get the script: build copies page_scripts into each new
    // content manager.
    void add_page_script(std::string script) override { page_scripts_.push_back(std::move(script)); }

    WebKitWebContext* web_context() const { return web_context_; }
    // Replies are plain strings; one context of our own holds them.
    JSCContext* reply_context() {
        // Created on the first reply and kept; the responder calls this on the loop thread through
        // on_loop.
        if (!reply_context_) reply_context_ = jsc_context_new();
        return reply_context_;
    }
    const std::vector<std::string>& page_scripts() const { return page_scripts_; }
    // core_ is weak, so the backend never keeps the core alive; callers get null once it is gone.
    std::shared_ptr<AppCore> core() const { return core_.lock(); }
    // Runs `fn` on the loop: at once when there, else queued.
    void on_loop(std::function<void()> fn);
    GtkWindowImpl* window_for(WebKitWebView* view);
    void forget(GtkWindowImpl* impl);
    // Keyed by view pointer; create_window calls this only after a successful build.
    void remember(GtkWindowImpl* impl) { views_[impl->web_view()] = impl; }

private:
    static void serve_local_page(WebKitURISchemeRequest* request, gpointer self);
    static void download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);

    GtkBackendOptions options_;
    std::weak_ptr<AppCore> core_;
    const ShellContext* context_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    JSCContext* reply_context_ = nullptr;
    std::vector<std::string> page_scripts_;
    // Non-owning. forget removes entries on the destroy signal and in the destructor, so
    // window_for returns null for a closed window.
    std::map<WebKitWebView*, GtkWindowImpl*> views_;
    std::function<void()> on_ready_;
    int exit_code_ = 0;
    bool running_ = false;
};

// ---- backend ----

Status GtkShellBackend::init(const ShellContext& context, std::shared_ptr<AppCore> core) {
    core_ = core;
    context_ = &context;
    // No argv is given, so GTK parses no command-line options; this fails when no display can be
    // opened.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display");

    // An empty identifier falls back to "orvane", so such apps share one data folder.
    const std::string id = context.identifier.empty() ? std::string("orvane") : context.identifier;
    std::string data = data_dir_for(id, g_get_user_data_dir());
    std::string cache = data_dir_for(id, g_get_user_cache_dir());
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager, so ours is dropped at once.
    g_object_unref(manager);
    // Cookies survive a restart (the workspace's session).
    WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(web_context_);
    std::string cookie_file = data + "/cookies.sqlite";
    // The cookie database sits in the data directory, not the cache, so clearing the cache keeps
    // sessions.
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    const std::string scheme(kLocalScheme);
    // Every request on the local scheme reaches serve_local_page with this backend as user data,
    // so the backend must outlive the context.
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &GtkShellBackend::serve_local_page, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // Registered as secure and CORS-enabled so its pages are treated like secure origins and can
    // be fetched across origins with CORS.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    g_signal_connect(web_context_, "download-started", G_CALLBACK(&GtkShellBackend::download_started), this);

    // A PNG icon wins over raw pixels; a PNG that fails to decode leaves the default icon unset
    // and the pixels are not tried.
    if (!context.default_window_icon_png.empty()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, context.default_window_icon_png.data(),
                                    context.default_window_icon_png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
        }
        g_object_unref(loader);
    } else if (const auto& icon = context.default_window_icon; icon && icon->width && icon->height) {
        // Raw pixels are read as 8-bit RGBA rows without padding, so the stride is width*4; e.g. a
        // 16x16 icon needs 1024 bytes.
        GBytes* bytes = g_bytes_new(icon->pixels.data(), icon->pixels.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                      static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
    return {};
}

void GtkShellBackend::serve_local_page(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkShellBackend*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view text(uri ? uri : "");
    const std::string prefix = std::string(kLocalScheme) + "://localhost";
    std::optional<LocalPageResponse> page;
    // With no context or no page source, every request gets not-found.
    if (text.starts_with(prefix) && self->context_ && self->context_->pages) {
        std::string_view rest = text.substr(prefix.size());
        if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
            page = self->context_->pages->serve(rest);
        }
    }
    if (!page) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "page not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The body moves to the heap and the GBytes frees it with its last reference, so the response
    // can stream it after this returns without a copy.
    auto* body = new std::string(std::move(page->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
    // Headers are set so a non-empty Content-Security-Policy reaches the engine; Content-Type is
    // repeated there alongside set_content_type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!page->content_security_policy.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy", page->content_security_policy.c_str());
    }
    soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request now holds the response; these drop this function's own references.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Downloads of views without an on_download handler keep the engine's default. Otherwise three
// signals are wired with the backend as data, and each finds the window again by view, so a window
// closed meanwhile is skipped or its download cancelled.
void GtkShellBackend::download_started(WebKitWebContext*, WebKitDownload* download, gpointer self_ptr) {
    auto* self = static_cast<GtkShellBackend*>(self_ptr);
    GtkWindowImpl* owner = self->window_for(webkit_download_get_web_view(download));
    if (!owner || !owner->handlers.on_download) return;  // no handler: the engine's default
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer backend) -> gboolean {
                         auto* b = static_cast<GtkShellBackend*>(backend);
                         GtkWindowImpl* w = b->window_for(webkit_download_get_web_view(d));
                         if (!w) {
                             webkit_download_cancel(d);
                             return TRUE;
                         }
                         return w->on_download_destination(d, suggested);
                     }),
                     self);
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer backend) {
                         auto* b = static_cast<GtkShellBackend*>(backend);
                         if (GtkWindowImpl* w = b->window_for(webkit_download_get_web_view(d))) {
                             // WebKit emits finished after failed too, so the mark left by the
                             // failed handler is what makes this report unsuccessful.
                             w->on_download_finished(d, !g_object_get_data(G_OBJECT(d), "orvane-failed"));
                         }
                     }),
                     self);
    // Only marks the download; the single report comes from finished.
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer) {
                         g_object_set_data(G_OBJECT(d), "orvane-failed", GINT_TO_POINTER(1));
                     }),
                     self);
}

GtkWindowImpl* GtkShellBackend::window_for(WebKitWebView* view) {
    auto it = views_.find(view);
    return it == views_.end() ? nullptr : it->second;
}

void GtkShellBackend::forget(GtkWindowImpl* impl) {
    for (auto it = views_.begin(); it != views_.end();) {
        // Erases by value, removing every entry that points at impl; erase returns the next
        // iterator, so the loop stays valid.
        it = it->second == impl ? views_.erase(it) : std::next(it);
    }
}

// Drops fn silently once the core is gone; from another thread fn is posted to the core's queue,
// which a wake idle callback drains on the loop.
void GtkShellBackend::on_loop(std::function<void()> fn) {
    auto core = core_.lock();
    if (!core) return;
    if (core->queue().is_loop_thread()) {
        fn();
    } else {
        core->queue().post(std::move(fn));
    }
}

int GtkShellBackend::run(std::function<void()> on_ready) {
    on_ready_ = std::move(on_ready);
    running_ = true;
    // High priority, so on_ready runs once gtk_main starts, ahead of the default-priority queue
    // drain that wake schedules.
    g_idle_add_full(G_PRIORITY_HIGH,
                    +[](gpointer self) -> gboolean {
                        auto* b = static_cast<GtkShellBackend*>(self);
                        if (b->on_ready_) b->on_ready_();
                        return G_SOURCE_REMOVE;
                    },
                    this, nullptr);
    // Posts made before the loop started.
    wake();
    gtk_main();
    // running_ lets quit before run, or after it returns, skip gtk_main_quit; the exit code is
    // stored either way.
    running_ = false;
    return exit_code_;
}

// The code set here is what run returns once gtk_main ends.
void GtkShellBackend::quit(int code) {
    exit_code_ = code;
    if (running_) gtk_main_quit();
}

// Each call adds a one-shot idle that drains the core queue on the loop thread; several wakes give
// several drains.
void GtkShellBackend::wake() {
    // g_idle_add is safe from any thread.
    g_idle_add_full(G_PRIORITY_DEFAULT,
                    +[](gpointer self) -> gboolean {
                        auto* b = static_cast<GtkShellBackend*>(self);
                        if (auto core = b->core_.lock()) core->queue().drain();
                        return G_SOURCE_REMOVE;
                    },
                    this, nullptr);
}

Result<std::unique_ptr<WindowImpl>> GtkShellBackend::create_window(const ShellWindowSpec& description, WindowSink sink) {
    auto impl = std::make_unique<GtkWindowImpl>(*this, description, std::move(sink));
    // A failed build destroys impl here, and its destructor releases whatever build had created.
    if (auto st = impl->build(description); !st) return std::unexpected(st.error());
    remember(impl.get());
    return std::unique_ptr<WindowImpl>(std::move(impl));
}

// Replaces the process image with the running executable through /proc/self/exe, reusing the
// stored argv; with no argv a fixed name stands in as argv[0]. stdio buffers are flushed first
// because execv discards them.
void GtkShellBackend::restart() {
    std::vector<std::string> args = options_.argv;
    if (args.empty()) args.push_back("orvane-desktop");
    std::vector<char*> argv;
    // execv needs mutable char*; args lives until execv, which returns only on failure.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv("/proc/self/exe", argv.data());
    // execv returned: the restart failed; the process still ends.
    std::_Exit(1);
}

// ---- window ----

GtkWindowImpl::GtkWindowImpl(GtkShellBackend& backend, const ShellWindowSpec& description, WindowSink sink)
    : handlers(description), backend_(backend), sink_(std::move(sink)), label_(description.label) {}

// Removes the view from the map and disconnects every handler whose data is this object, so no
// later signal reaches it. Then it destroys the widget unless GTK already did, which also takes
// the view it contains, and drops the reference build took with g_object_ref_sink.
GtkWindowImpl::~GtkWindowImpl() {
    backend_.forget(this);
    if (content_) {
        g_signal_handlers_disconnect_by_data(content_, this);
        g_object_unref(content_);
    }
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        if (!destroyed_) gtk_widget_destroy(window_);
        g_object_unref(window_);
    }
}

Status GtkWindowImpl::build(const ShellWindowSpec& description) {
    // Created before the view so the view can be built with it; this reference is held until the
    // destructor.
    content_ = webkit_user_content_manager_new();
    // The command bridge: handler in its own world, scripts in the top frame only.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, kIpcHandler, kIpcWorld)) {
        return fail("cannot register the command bridge");
    }
    g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kIpcHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                         static_cast<GtkWindowImpl*>(self)->on_script_message(value, reply);
                         // TRUE tells WebKit the message is handled and the reply comes later
                         // through the responder.
                         return TRUE;
                     }),
                     this);
    auto add_script = [&](const char* source, WebKitUserContentInjectedFrames frames, const char* world) {
        WebKitUserScript* script =
            world ? webkit_user_script_new_for_world(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                     world, nullptr, nullptr)
                  : webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                           nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    };
    // Both bridges are added before the app-wide and per-window scripts; app-wide page scripts go
    // into every frame, the others into the top frame only.
    add_script(kIsolatedBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, kIpcWorld);
    add_script(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
    for (const auto& s : backend_.page_scripts()) add_script(s.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    for (const auto& s : description.init_scripts) add_script(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);

    WebKitWebView* related = nullptr;
    // A window opened by a page gets its opener's view here; the related view is built from it,
    // and no web context is passed in that case.
    if (description.features && description.features->opener) related = static_cast<WebKitWebView*>(description.features->opener.get());
    if (related) {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             content_, nullptr));
    } else {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(),
                                             "user-content-manager", content_, nullptr));
    }
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Sinks the floating reference so this object owns one; the GtkWindow then survives
    // gtk_widget_destroy until the destructor unrefs it.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), description.title.c_str());
    if (description.inner_size) {
        gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(description.inner_size->width),
                                    static_cast<int>(description.inner_size->height));
    }
    if (description.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(description.min_inner_size->width);
        hints.min_height = static_cast<int>(description.min_inner_size->height);
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // An explicit position is applied after centering and moves the window anyway.
    if (description.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (description.position) {
        gtk_window_move(GTK_WINDOW(window_), static_cast<int>(description.position->x), static_cast<int>(description.position->y));
    }
    gtk_window_set_decorated(GTK_WINDOW(window_), description.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window_), description.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), description.skip_taskbar);
    // skip_taskbar drives both the taskbar and the pager hint.
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), description.skip_taskbar);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), description.focused);
    // Transparency needs an RGBA visual, app painting, and a clear view background; without an
    // RGBA visual only the last two apply.
    if (description.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window_);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
        gtk_widget_set_app_paintable(window_, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    // TRUE from delete-event keeps the window, so a veto from request_close blocks the close
    // button.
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
                         static_cast<GtkWindowImpl*>(self)->on_configure(e->x, e->y, e->width, e->height);
                         // FALSE lets GTK go on with its own handling of the event.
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
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                    gpointer self) -> gboolean {
                         return static_cast<GtkWindowImpl*>(self)->on_decide_policy(d, t);
                     }),
                     this);
    // The handler's widget becomes the new page's view; null refuses the new window.
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* a, gpointer self) {
                         return static_cast<GtkWindowImpl*>(self)->on_create(a);
                     }),
                     this);
    // A page-triggered download interrupts the frame's load; that is not an error.
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) -> gboolean {
                         // TRUE marks the error handled, so only this policy-change interruption
                         // is swallowed; other load errors keep the default handling.
                         return g_error_matches(error, WEBKIT_POLICY_ERROR,
                                                WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
                     }),
                     nullptr);

    // A view made for a page's new window gets its page from the engine.
    if (!related) {
        // App targets become local-origin URLs; a path without a leading slash gets one, e.g.
        // "index.html" loads kLocalOrigin + "/index.html".
        if (const auto* app = std::get_if<WebviewUrl::App>(&description.url.target)) {
            std::string path = app->path;
            if (!path.starts_with("/")) path.insert(path.begin(), '/');
            webkit_web_view_load_uri(view_, (std::string(kLocalOrigin) + path).c_str());
        } else {
            webkit_web_view_load_uri(view_, std::get<Url>(description.url.target).href().c_str());
        }
    }
    return {};
}

// A window already gone returns true, so neither close() nor the delete event acts further;
// otherwise a listener may set the request's veto.
bool GtkWindowImpl::request_close() {
    if (!alive()) return true;
    WindowCloseRequested request;
    sink_.event(request);
    return *request.veto;  // true keeps the window
}

void GtkWindowImpl::on_destroyed() {
    // destroyed_ is set first so listeners of WindowDestroyed see the window as gone, and forget
    // runs so download signals no longer find it.
    destroyed_ = true;
    backend_.forget(this);
    sink_.event(WindowDestroyed{});
}

void GtkWindowImpl::on_configure(int x, int y, int w, int h) {
    // Configure values are logical; e.g. 800x600 at scale 2 reports 1600x1200. Resize and move are
    // each reported only on change, resize first.
    int scale = gtk_widget_get_scale_factor(window_);
    PhysicalPosition pos{x * scale, y * scale};
    PhysicalSize size{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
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
    // Clears the urgency hint request_user_attention set, as the hint is meant to last only until
    // focus.
    if (in) gtk_window_set_urgency_hint(GTK_WINDOW(window_), FALSE);
    sink_.event(WindowFocused{in});
}

void GtkWindowImpl::on_scale_changed() {
    int scale = gtk_widget_get_scale_factor(window_);
    // Repeated notifications with an unchanged factor are dropped.
    if (scale == last_scale_) return;
    last_scale_ = scale;
    sink_.event(WindowScaleFactorChanged{static_cast<double>(scale)});
}

// WebKitGTK 2.50 asks this for sub-frame loads too and says nothing of the
// frame (no main-frame flag on the navigation action): a handler set here sees
// every frame's navigations. Whoever installs one must keep that in mind.
bool GtkWindowImpl::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Only navigation actions reach the handler, and only when one is set; FALSE leaves every
    // other decision to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !handlers.on_navigation) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto url = Url::parse(uri ? uri : "");
    // A URI that does not parse is ignored without asking the handler.
    bool allow = url && handlers.on_navigation(*url);
    if (allow) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

GtkWidget* GtkWindowImpl::on_create(WebKitNavigationAction* action) {
    // Null refuses the new window: no handler, an unparsable URL, or a handler that created
    // nothing usable.
    if (!handlers.on_new_window) return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto url = Url::parse(uri ? uri : "");
    if (!url) return nullptr;
    NewWindowFeatures features;
    // The new view shares the opener's session; the engine keeps the view alive.
    features.opener = std::shared_ptr<void>(g_object_ref(view_), [](void* p) { g_object_unref(p); });
    auto created = handlers.on_new_window(*url, features);
    if (!created || !created->record()->impl) return nullptr;
    // Only a window of this backend has a WebKit view to hand to the engine; any other impl
    // refuses.
    auto* impl = dynamic_cast<GtkWindowImpl*>(created->record()->impl.get());
    if (!impl) return nullptr;
    return GTK_WIDGET(impl->web_view());
}

// Reads cmd, args and url as string properties; a missing or non-string property becomes empty.
// The page counts as local only for the local scheme on host localhost. The reply is referenced
// and shared so the responder can answer later from any thread, on the loop thread, or leave it
// unanswered when the core is gone.
void GtkWindowImpl::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto property = [&](const char* name) -> std::string {
        if (!jsc_value_is_object(value)) return {};
        JSCValue* v = jsc_value_object_get_property(value, name);
        std::string out;
        if (v && jsc_value_is_string(v)) {
            char* s = jsc_value_to_string(v);
            out = s ? s : "";
            g_free(s);
        }
        if (v) g_object_unref(v);
        return out;
    };
    std::string command = property("cmd");
    std::string args = property("args");
    std::string page_url = property("url");
    auto parsed = Url::parse(page_url);
    bool local = parsed && parsed->scheme() == kLocalScheme && parsed->host() == "localhost";

    webkit_script_message_reply_ref(reply);
    auto* backend = &backend_;
    auto shared_reply = std::shared_ptr<WebKitScriptMessageReply>(reply, [](WebKitScriptMessageReply* r) {
        webkit_script_message_reply_unref(r);
    });
    auto responder = [backend, shared_reply](Result<std::string> result) {
        backend->on_loop([backend, shared_reply, result = std::move(result)] {
            if (result) {
                JSCValue* v = jsc_value_new_string(backend->reply_context(), result->c_str());
                webkit_script_message_reply_return_value(shared_reply.get(), v);
                g_object_unref(v);
            } else {
                webkit_script_message_reply_return_error_message(shared_reply.get(), result.error().message.c_str());
            }
        });
    };
    CommandCaller caller{label_, label_, local, page_url};
    sink_.command(command, args, std::move(caller), std::move(responder));
}

// Cancels when the URL does not parse, when the handler refuses, or when it leaves destination
// empty; the handler fills destination in place through the event. Returns TRUE each time so
// WebKit does not pick its own path.
bool GtkWindowImpl::on_download_destination(WebKitDownload* download, const char* suggested) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    auto url = Url::parse(webkit_uri_request_get_uri(request));
    if (!url) {
        webkit_download_cancel(download);
        return TRUE;
    }
    DownloadEvent event = DownloadRequested{*url, suggested ? suggested : ""};
    bool allow = handlers.on_download(event);
    const auto& requested = std::get<DownloadRequested>(event);
    if (!allow || requested.destination.empty()) {
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, requested.destination.c_str());
    return TRUE;
}

// Reports the download's end; an unparsable URL reports nothing, and an unset destination reads as
// empty.
void GtkWindowImpl::on_download_finished(WebKitDownload* download, bool success) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    auto url = Url::parse(webkit_uri_request_get_uri(request));
    if (!url) return;
    const char* dest = webkit_download_get_destination(download);
    DownloadEvent event = DownloadFinished{*url, dest ? dest : "", success};
    handlers.on_download(event);
}

}  // namespace

// The only way out of this file: the backend types stay inside the anonymous namespace.
std::shared_ptr<Backend> make_gtk_backend(GtkBackendOptions options) {
    return std::make_shared<GtkShellBackend>(std::move(options));
}

}  // namespace orvane::gtk
