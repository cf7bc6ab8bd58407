#pragma once

// Native windows hosting one web view each, found by label.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/codec/cookie.hpp"
#include "platform/error.hpp"
#include "platform/url/url.hpp"

namespace orvane {

class AppCore;
class ShellWindow;

struct LogicalSize {
    double width = 0;
    double height = 0;
};
struct LogicalPosition {
    double x = 0;
    double y = 0;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
// A monitor's work area in physical pixels.
struct MonitorInfo {
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1.0;
};

enum class UserAttentionType { critical, informational };

// A page address: a page of our own (served by the local-page protocol, e.g. "index.html" or
// "update-pill.html?version=1") or an external address.
struct PageAddress {
    struct App {
        std::string path;
    };
    std::variant<App, Url> target;

    static PageAddress app(std::string path) { return {App{std::move(path)}}; }
    static PageAddress external(Url url) { return {std::move(url)}; }
};

// What the engine asks when a page wants a new window. `opener` ties the new
// web view to the opening one (shared session); the backend reads it.
struct NewWindowFeatures {
    std::optional<LogicalSize> size;
    std::optional<LogicalPosition> position;
    std::shared_ptr<void> opener;
    // The origin of the document that asked, when the engine's request can
    // be traced to one ("null" for an opaque origin).
    std::optional<std::string> requester_origin;
};

struct DownloadRequested {
    Url url;
    std::string destination;  // proposed by the engine; the handler may replace it
    std::string refusal;      // why the handler refused it, when it does
};
struct DownloadFinished {
    Url url;
    std::string path;
    bool success = false;
};
using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

struct WindowResized {
    PhysicalSize size;
};
struct WindowMoved {
    PhysicalPosition position;
};
struct WindowCloseRequested {
    // Set by a handler to keep the window.
    std::shared_ptr<bool> veto = std::make_shared<bool>(false);
    void prevent_close() const { *veto = true; }
};
struct WindowDestroyed {};
struct WindowFocused {
    bool focused = false;
};
struct WindowScaleFactorChanged {
    double scale_factor = 1.0;
};
struct WindowThemeChanged {};
struct WindowDragDrop {};
// The process that ran the window's page has ended (a crash, the system's
// out-of-memory killer, the engine ending one that broke its rules): the
// window shows its last picture, with nothing alive behind it, until it is
// given a page again.
struct WebProcessEnded {
    enum class Reason { crashed, memory_limit, other };
    Reason reason = Reason::crashed;
};
using ShellWindowEvent = std::variant<WindowResized, WindowMoved, WindowCloseRequested, WindowDestroyed,
                                      WindowFocused, WindowScaleFactorChanged, WindowDragDrop,
                                      WindowThemeChanged, WebProcessEnded>;

// Handlers run on the event-loop thread.
using NavigationHandler = std::function<bool(const Url&)>;  // true: allow
// What the navigation handler would answer, from data that never changes,
// without its effects; called on any thread. A backend whose web processes
// wait for the answer gives it from here, off the loop, and runs the handler
// on the loop for an address refused (for its effects).
using NavigationVerdict = std::function<bool(const Url&)>;
// Refuse (nullopt), or the window built to host the new page.
using NewWindowHandler = std::function<std::optional<ShellWindow>(const Url&, const NewWindowFeatures&)>;
using DownloadHandler = std::function<bool(DownloadEvent&)>;  // true: allow
using WindowEventHandler = std::function<void(const ShellWindowEvent&)>;
// May the top-level document at this address ask the user for credentials
// (HTTP authentication)? true lets the engine ask. Requests of sub-frames and
// sub-resources never may.
using AuthenticationHandler = std::function<bool(const Url&)>;
// May a document of this origin (nullopt: not known) show a script dialog
// (alert, confirm, prompt)? false answers it as a dismissed one.
using ScriptDialogHandler = std::function<bool(const std::optional<std::string>& requester_origin)>;

struct ShellWindowSpec {
    std::string label;
    PageAddress url = PageAddress::app("index.html");
    std::string title;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalPosition> position;
    bool center = false;
    bool accept_first_mouse = false;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool shadow = true;
    // Whether the window (and its web view) takes the focus when first shown.
    bool focused = true;
    // Shows the application menu, where the desktop puts menus inside windows.
    bool app_menu = false;
    // Scripts run at document start in the top-level frame only.
    std::vector<std::string> init_scripts;
    std::optional<NewWindowFeatures> features;
    NavigationHandler on_navigation;
    // Unset: the backend asks on_navigation on the loop.
    NavigationVerdict navigation_verdict;
    NewWindowHandler on_new_window;
    DownloadHandler on_download;
    WindowEventHandler on_window_event;
    // Unset: every top-level document may ask.
    AuthenticationHandler on_authentication;
    // Unset: every document's dialogs show.
    ScriptDialogHandler on_script_dialog;

    ShellWindowSpec(std::string label_, PageAddress url_) : label(std::move(label_)), url(std::move(url_)) {}
};

// The backend's window. Every method runs on the event-loop thread only.
class WindowImpl {
public:
    virtual ~WindowImpl() = default;
    virtual Status navigate(const Url& url) = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    // Like a close by the user: the close-requested event may veto it.
    virtual Status close() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    virtual Status set_position(LogicalPosition position) = 0;
    virtual Status set_size(LogicalSize size) = 0;
    virtual Status set_maximized(bool maximized) = 0;
    virtual Status set_fullscreen(bool fullscreen) = 0;
    virtual Status set_decorations(bool decorations) = 0;
    virtual Status eval(const std::string& script) = 0;
    virtual Status reload() = 0;
    virtual Status go_back() = 0;
    virtual Status go_forward() = 0;
    virtual Status set_zoom(double factor) = 0;
    virtual Status set_title(const std::string& title) = 0;
    virtual Status set_badge_count(std::optional<std::int64_t> count) = 0;
    virtual Status request_user_attention(UserAttentionType type) = 0;
    // Places a cookie in the web view's cookie store; `done` gets the store's
    // answer, on the loop thread, now or later.
    virtual void set_cookie(const CookieRecord&, std::function<void(Status)> done) {
        done(fail("this web view keeps no cookies"));
    }
    virtual Result<double> zoom() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_focused() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Result<bool> is_decorated() = 0;
    virtual Result<PhysicalPosition> outer_position() = 0;
    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Result<PhysicalSize> outer_size() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<std::string> url() = 0;
    virtual Result<std::vector<MonitorInfo>> monitors() = 0;
};

struct WindowRecord;

// A handle on a window; cheap to copy, usable from any thread. Operations made
// off the event loop are queued to it; queries wait for its answer and fail,
// never hang, when the loop has ended. On the loop both run inline.
class ShellWindow {
public:
    const std::string& label() const;

    Status navigate(const Url& url) const;
    Status show() const;
    Status hide() const;
    Status close() const;
    Status unminimize() const;
    Status set_focus() const;
    Status set_position(LogicalPosition position) const;
    Status set_size(LogicalSize size) const;
    Status set_maximized(bool maximized) const;
    Status set_fullscreen(bool fullscreen) const;
    Status set_decorations(bool decorations) const;
    Status eval(std::string script) const;
    Status reload() const;
    Status go_back() const;
    Status go_forward() const;
    Status set_zoom(double factor) const;
    Status set_title(std::string title) const;
    Status set_badge_count(std::optional<std::int64_t> count) const;
    Status request_user_attention(UserAttentionType type) const;
    // Off the loop: waits for the cookie store's answer (bounded). On the loop:
    // whether the cookie could be handed to the store.
    Status set_cookie(CookieRecord cookie) const;

    Result<double> zoom() const;
    Result<bool> is_visible() const;
    Result<bool> is_minimized() const;
    Result<bool> is_focused() const;
    Result<bool> is_maximized() const;
    Result<bool> is_fullscreen() const;
    Result<bool> is_decorated() const;
    Result<PhysicalPosition> outer_position() const;
    Result<PhysicalSize> inner_size() const;
    Result<PhysicalSize> outer_size() const;
    Result<double> scale_factor() const;
    Result<std::string> url() const;
    Result<std::vector<MonitorInfo>> monitors() const;

    // Adds a handler of this window's events (run on the loop thread).
    void on_window_event(WindowEventHandler handler) const;

    explicit ShellWindow(std::shared_ptr<WindowRecord> record) : record_(std::move(record)) {}
    const std::shared_ptr<WindowRecord>& record() const { return record_; }

private:
    Status operation(std::function<Status(WindowImpl&)> op) const;
    template <class T>
    Result<T> query(std::function<Result<T>(WindowImpl&)> q) const;

    std::shared_ptr<WindowRecord> record_;
};

}  // namespace orvane
