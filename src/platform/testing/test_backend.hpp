#pragma once

// In-memory backend for tests: windows record every effect, the loop is the
// test's own thread and runs only when pumped (or, with `waits_for_quit`, a
// thread that waits for wake-ups until quit), and any operation can be told
// to fail.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_shell.hpp"
#include "platform/backend.hpp"

namespace orvane::testing {

struct TestWindowState {
    std::string label;
    std::string title;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    bool center = false;
    bool accept_first_mouse = false;
    bool app_menu = false;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool shadow = true;
    bool takes_focus = true;
    std::vector<std::string> init_scripts;
    std::optional<NewWindowFeatures> features;
    NavigationHandler on_navigation;
    NavigationVerdict navigation_verdict;
    NewWindowHandler on_new_window;
    DownloadHandler on_download;
    AuthenticationHandler on_authentication;
    ScriptDialogHandler on_script_dialog;

    // Effects, in order: "navigate <url>", "show", "hide", "close", "unminimize",
    // "focus", "position <x> <y>", "size <w> <h>", "maximize on|off",
    // "fullscreen on|off", "decorations on|off", "eval <script>", "reload",
    // "back", "forward", "zoom <f>", "title <t>", "badge <n|none>",
    // "attention critical|informational", "cookie <cookie_text>". The core's
    // "show" of a newly built visible window is the first entry.
    std::vector<std::string> log;
    std::string url;
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    std::vector<MonitorInfo> monitors{MonitorInfo{{0, 0}, {1920, 1080}, 1.0}};
    bool focused = false;
    bool destroyed = false;
    PhysicalPosition position{0, 0};
    PhysicalSize size{800, 600};
    double scale = 1.0;
    double zoom = 1.0;
    std::optional<std::int64_t> badge;
    std::vector<CookieRecord> cookies;
    // Operation name (as in the log, first word) -> error text of its failure.
    std::map<std::string, std::string> failures;

    WindowSink sink;
};

// A tray icon as built: its description and what the icon service would show.
struct TestTrayState {
    std::string id;
    std::optional<std::string> tooltip;
    std::optional<Menu> menu;
    bool menu_on_left_click = true;
    std::optional<RgbaImage> image;
    std::span<const std::uint8_t> image_png;
    TraySink sink;
};

// A cookie record written back in the Set-Cookie form, attributes in a fixed order.
std::string cookie_text(const CookieRecord& cookie);

class TestBackend : public Backend {
public:
    Status init(const ShellContext& context, std::shared_ptr<AppCore> core) override;
    int run(std::function<void()> on_ready) override;
    void quit(int code) override;
    // What quit_requested answers (false when unset): a test's quit signal.
    std::function<bool()> quit_requested_probe;
    bool quit_requested() const override { return quit_requested_probe && quit_requested_probe(); }
    void wake() override;
    // When set before run(), run() is a real loop: it waits for wake-ups and
    // drains the queue until quit. LoopThreadApp and LoopThread run it on a
    // thread of its own.
    bool waits_for_quit = false;
    // How many posts have woken the loop: one more while the loop is inside
    // a closure means that something was posted behind it.
    std::size_t wakes() const;
    bool wait_for_wakes(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    Result<std::unique_ptr<WindowImpl>> create_window(const ShellWindowSpec& description, WindowSink sink) override;
    // Counts the call and answers what `restart_probe` says (OK when unset);
    // on the blocking pool.
    Status probe_restart_target(std::chrono::milliseconds bound, std::stop_token stop) override;
    // Fails with `restart_failure` when set (the program could not be
    // started), else runs the clean-up and counts the restart.
    Status restart(const std::function<std::vector<std::string>()>& before_exec) override;
    void add_page_script(std::string script) override { page_scripts.push_back(std::move(script)); }
    Status set_app_menu(const Menu& menu, std::function<void(const MenuActivation&)> activate) override;
    Result<std::unique_ptr<TrayImpl>> create_tray_icon(const NotifyIconSpec& description, TraySink sink) override;
    // Real threads, kept so that a test can wait for them; fails with
    // `thread_failure` when set.
    Status spawn_thread(std::function<void()> body) override;
    // Pumps the loop until every thread started so far has ended (bounded);
    // false when one is still running after `limit`.
    bool join_threads(std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::optional<std::string> thread_failure;

    // Runs what is queued on the loop and what the task runtime has ready, until idle.
    void pump();

    std::shared_ptr<TestWindowState> window(const std::string& label) const;
    // The labels of windows built so far, in build order (destroyed ones too).
    std::vector<std::string> built;

    // Injected events, delivered as the engine would on the loop thread.
    bool request_navigation(const std::string& label, const Url& url);
    std::optional<ShellWindow> request_new_window(const std::string& label, const Url& url,
                                                  NewWindowFeatures features = {});
    bool request_download(const std::string& label, DownloadEvent& event);
    void emit_window_event(const std::string& label, const ShellWindowEvent& event);
    // A page command from `label`'s page at `page_url`; pumps until answered.
    std::optional<Result<Json>> invoke(const std::string& label, const std::string& command,
                                       const std::string& args_json, const std::string& page_url, bool local);

    // The exact JSON text of the last successful answer that invoke() saw.
    std::optional<std::string> last_reply_text;

    // The application menu shown now, and the tray icons built, in order.
    std::optional<Menu> app_menu;
    std::vector<std::shared_ptr<TestTrayState>> trays;
    std::shared_ptr<TestTrayState> tray(const std::string& id) const;
    // Activates the identified item `id` as the user would in the application
    // menu or in tray `tray_id`'s menu (the id need not exist: any activation
    // the desktop could send). Runs on the test's loop thread.
    void activate_app_menu_item(const std::string& id);
    void activate_tray_menu_item(const std::string& tray_id, const std::string& id);
    // A pointer event over tray `tray_id`.
    void tray_pointer(const std::string& tray_id, NotifyIconPointer pointer);
    // Makes the next set_app_menu ("app_menu") or tray build ("tray") fail.
    std::map<std::string, std::string> menu_failures;

    // Makes the next builds of `label` fail with `message`.
    std::map<std::string, std::string> build_failures;

    std::optional<int> quit_code;
    int restarts = 0;
    // What the clean-up of the latest restart added to the program's arguments.
    std::vector<std::string> restart_arguments;
    std::optional<std::string> restart_failure;
    std::function<Status(std::stop_token)> restart_probe;
    std::atomic<int> restart_probes{0};
    std::vector<std::string> page_scripts;
    const ShellContext* context = nullptr;

private:
    struct SpawnedThread;
    mutable std::mutex loop_mutex_;
    mutable std::condition_variable loop_cv_;
    bool woken_ = false;
    std::size_t wakes_ = 0;
    bool quitting_ = false;
    std::weak_ptr<AppCore> core_;
    std::vector<std::shared_ptr<SpawnedThread>> threads_;
    std::map<std::string, std::shared_ptr<TestWindowState>> windows_;
    std::function<void(const MenuActivation&)> app_menu_activate_;
};

}  // namespace orvane::testing
