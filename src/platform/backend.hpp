#pragma once

// What a backend (desktop or test) provides to the shell core.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/native_menu.hpp"
#include "platform/notify_icon.hpp"
#include "platform/shell_context.hpp"
#include "platform/shell_window.hpp"

namespace orvane {

class AppCore;

// Callbacks from a backend window into the core, on the loop thread.
struct WindowSink {
    std::function<void(const ShellWindowEvent&)> event;
    // A page command: name, raw JSON arguments, where it came from, and how to
    // answer (JSON text or an error text; called once, from any thread).
    std::function<void(std::string_view command, std::string_view args_json, CommandCaller caller,
                       std::function<void(Result<std::string>)> responder)>
        command;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Called once by App::build, before the loop runs, on the main thread.
    virtual Status init(const ShellContext& context, std::shared_ptr<AppCore> core) = 0;
    // Runs the loop on the calling thread: `on_ready` at its first event; drains
    // the core's main-thread queue when woken. Returns the exit code.
    virtual int run(std::function<void()> on_ready) = 0;
    // Ends the loop with `code` (called on the loop thread). The system's
    // requests to end (SIGTERM, SIGINT, SIGHUP on the desktop) are a normal
    // quit: the backend answers them on the loop with AppCore::exit(0).
    virtual void quit(int code) = 0;
    // Whether the system has asked the process to end (on the desktop, a quit
    // signal, taken or still waiting): start-up goes no further and shows no
    // window. From the main thread.
    virtual bool quit_requested() const { return false; }
    // Thread-safe: make the loop drain the core's main-thread queue soon.
    virtual void wake() = 0;
    // Builds a window on the loop thread, hidden: the core shows it once the
    // window-created hooks (e.g. restored geometry) have run.
    virtual Result<std::unique_ptr<WindowImpl>> create_window(const ShellWindowSpec& description, WindowSink sink) = 0;
    // Runs the program installed at the program's path in a mode that only
    // answers, off the loop (it blocks for up to `bound`, less once `stop`
    // is requested); OK when it answered. A restart follows only then.
    virtual Status probe_restart_target(std::chrono::milliseconds bound, std::stop_token stop) = 0;
    // Replaces the process with the program installed at its path, on the
    // loop thread: first checks that that program can be started, then runs
    // `before_exec` (the clean-up, which answers the arguments to add to the
    // program's own) and replaces the process. Returns when the
    // program cannot be started, without having run `before_exec`, or when
    // the exec itself failed after it; never starts the running image again.
    // A quit signal that comes during the clean-up reaches the new image;
    // one already caught ends the program instead of the restart.
    // The test backend returns after `before_exec` and counts the restart.
    virtual Status restart(const std::function<std::vector<std::string>()>& before_exec) = 0;
    // The scripts that every web view gets in every page (e.g. the opener's
    // clicked-link script), added before the window's own.
    virtual void add_page_script(std::string script) = 0;
    // Shows `menu` as the application menu, replacing the previous one, in the
    // windows built with `app_menu`; activations of its identified items go to
    // `activate`. On the loop thread.
    virtual Status set_app_menu(const Menu& menu, std::function<void(const MenuActivation&)> activate) = 0;
    // Builds a tray icon on the loop thread.
    virtual Result<std::unique_ptr<TrayImpl>> create_tray_icon(const NotifyIconSpec& description, TraySink sink) = 0;
    // Starts a detached operating-system thread running `body`.
    virtual Status spawn_thread(std::function<void()> body);
};

}  // namespace orvane
