#pragma once

// The desktop backend's loop and its shared engine state: one web context,
// the windows by web view, the page scripts every view gets.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_shell.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/navigation_gate.hpp"

namespace orvane::gtk {

class GtkWindowImpl;
class GtkShellBackend;

// What the navigation gate's thread may know of the windows: for each page
// whose window decides from a verdict, that verdict. Filled and emptied on
// the loop; `backend` is read and cleared on the loop only.
struct GatePages {
    struct Entry {
        GtkWindowImpl* window = nullptr;
        std::shared_ptr<const NavigationVerdict> verdict;
    };
    std::mutex mutex;
    std::map<std::uint64_t, Entry> pages;
    GtkShellBackend* backend = nullptr;
};

// On the gate's thread. A page whose window has a verdict is judged there,
// and the loop runs the window's handler only for an address refused (for its
// effects). Any other page waits for the loop, as long as the web process
// waits at most, or until `stop`.
bool judge_at_gate(const std::shared_ptr<GatePages>& pages, std::uint64_t page_id, const std::string& url,
                   std::stop_token stop);

class GtkShellBackend : public Backend {
public:
    explicit GtkShellBackend(GtkBackendOptions options);
    ~GtkShellBackend() override;

    Status init(const ShellContext& context, std::shared_ptr<AppCore> core) override;
    int run(std::function<void()> on_ready) override;
    void quit(int code) override;
    void wake() override;
    bool quit_requested() const override;
    Result<std::unique_ptr<WindowImpl>> create_window(const ShellWindowSpec& description, WindowSink sink) override;
    Status probe_restart_target(std::chrono::milliseconds bound, std::stop_token stop) override;
    Status restart(const std::function<std::vector<std::string>()>& before_exec) override;
    void add_page_script(std::string script) override { page_scripts_.push_back(std::move(script)); }
    Status set_app_menu(const Menu& menu, std::function<void(const MenuActivation&)> activate) override;
    Result<std::unique_ptr<TrayImpl>> create_tray_icon(const NotifyIconSpec& description, TraySink sink) override;

    WebKitWebContext* web_context() const { return web_context_; }
    // The grants the context was built with (null: none).
    const std::shared_ptr<const GrantCheck>& grants() const { return grants_; }
    const std::vector<std::string>& page_scripts() const { return page_scripts_; }
    // Runs `fn` on the loop: at once when there, else queued.
    void on_loop(std::function<void()> fn);
    GtkWindowImpl* window_for(WebKitWebView* view);
    void forget(GtkWindowImpl* impl);
    // On the loop: the window showing the page `page_id`, or null.
    GtkWindowImpl* window_for_page(std::uint64_t page_id);
    // On the loop: the gate's question for a page it could not judge alone.
    bool judge_on_loop(std::uint64_t page_id, const std::string& url);

private:
    Status open_navigation_gate();
    // Lets the gate judge the page of `window` off the loop, when its handlers allow it.
    void note_gate_page(GtkWindowImpl* window);
    // SIGTERM, SIGINT and SIGHUP, taken on the loop.
    static gboolean on_quit_signal(gint fd, GIOCondition condition, gpointer self);

private:
    GtkBackendOptions options_;
    std::weak_ptr<AppCore> core_;
    WebKitWebContext* web_context_ = nullptr;
    std::shared_ptr<const GrantCheck> grants_;
    std::vector<std::string> page_scripts_;
    std::map<WebKitWebView*, GtkWindowImpl*> views_;
    std::string extension_dir_;
    std::shared_ptr<GatePages> gate_pages_ = std::make_shared<GatePages>();
    std::unique_ptr<NavigationGate> gate_;
    std::function<void()> on_ready_;
    std::string identifier_;
    // The application menu, shown in the windows that ask for it.
    std::optional<Menu> app_menu_;
    std::function<void(const MenuActivation&)> app_menu_activate_;
    guint quit_source_ = 0;
    int exit_code_ = 0;
    bool running_ = false;
    bool quit_before_loop_ = false;
};

}  // namespace orvane::gtk
