#include "platform/gtk/gtk_shell_backend.hpp"
#include "platform/gtk/accessibility_session_bus.hpp"
#include "platform/gtk/rendering_path.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/gtk/downloads.hpp"
#include "platform/gtk/gtk_app_menu.hpp"
#include "platform/gtk/gtk_tray.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/local_page_scheme.hpp"
#include "platform/gtk/navigation_gate_protocol.hpp"
#include "platform/gtk/trusted_certificate.hpp"
#include "platform/services/private_dir.hpp"
#include "platform/process_restart.hpp"
#include "platform/quit_signals.hpp"
#include "platform/start_check.hpp"

namespace orvane::gtk {
namespace {

std::string data_dir_for(const std::string& identifier, const char* base) {
    return std::string(base) + "/" + identifier + "/webkit";
}

// A folder as the engine takes it. The engine reads folder names as UTF-8
// bytes whatever the file names' encoding, and takes one that is not as no
// folder at all, writing into the working directory instead: such a folder,
// or a relative one, is refused, with why.
Result<std::string> engine_folder(std::string path) {
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
        gchar* shown = g_filename_display_name(path.c_str());
        std::string why = std::string(shown ? shown : "?") + " has a name that is not UTF-8, which the web engine needs";
        g_free(shown);
        return fail(std::move(why));
    }
    if (!g_path_is_absolute(path.c_str())) return fail(path + " is not an absolute path");
    return path;
}

// The icon every window shows unless it has its own.
void set_default_window_icon(const ShellContext& context) {
    if (!context.default_window_icon_png.empty()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, context.default_window_icon_png.data(),
                                    context.default_window_icon_png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
        }
        g_object_unref(loader);
    } else if (const auto& icon = context.default_window_icon; icon && icon->width && icon->height) {
        GBytes* bytes = g_bytes_new(icon->pixels.data(), icon->pixels.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                      static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
}

// Runs `fn` on the loop (the default main context); from any thread.
void run_on_loop(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The loop's answer, awaited by the gate's thread.
struct LoopAnswer {
    std::mutex mutex;
    std::condition_variable_any given;
    std::optional<bool> allow;
};

// The engine's web processes, by the name the system gives them (cut at 15
// bytes). They end of themselves once they see this process end, which on a
// busy machine can take seconds: they are ended with it instead. They keep
// nothing that needs saving (the network process keeps the stored data, and
// ends of itself).
constexpr std::string_view kWebProcessName = "WebKitWebProces";
constexpr auto kWebProcessEndBound = std::chrono::seconds(1);

}  // namespace

bool judge_at_gate(const std::shared_ptr<GatePages>& pages, std::uint64_t page_id, const std::string& url,
                   std::stop_token stop) {
    std::shared_ptr<const NavigationVerdict> verdict;
    {
        std::lock_guard lock(pages->mutex);
        if (auto it = pages->pages.find(page_id); it != pages->pages.end()) verdict = it->second.verdict;
    }
    if (verdict) {
        auto parsed = Url::parse(url);
        bool allow = parsed && (*verdict)(*parsed);
        if (!allow) {
            run_on_loop([pages, page_id, url] {
                if (!pages->backend) return;
                if (GtkWindowImpl* window = pages->backend->window_for_page(page_id)) {
                    (void)window->allows_top_level_navigation(url.c_str());
                }
            });
        }
        return allow;
    }
    auto answer = std::make_shared<LoopAnswer>();
    run_on_loop([pages, answer, page_id, url] {
        bool allow = pages->backend && pages->backend->judge_on_loop(page_id, url);
        {
            std::lock_guard lock(answer->mutex);
            answer->allow = allow;
        }
        answer->given.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    answer->given.wait_for(lock, stop, std::chrono::milliseconds(kGateAnswerTimeoutMs),
                           [&] { return answer->allow.has_value(); });
    return answer->allow.value_or(false);
}

GtkShellBackend::GtkShellBackend(GtkBackendOptions options) : options_(std::move(options)) {
    gate_pages_->backend = this;
}

GtkShellBackend::~GtkShellBackend() {
    // The gate's thread ends before what it reads.
    gate_.reset();
    gate_pages_->backend = nullptr;
}

Status GtkShellBackend::init(const ShellContext& context, std::shared_ptr<AppCore> core) {
    core_ = core;
    identifier_ = context.identifier.empty() ? std::string("orvane") : context.identifier;
    grants_ = context.grants;
    // A logout's SIGTERM, Ctrl+C and a closed terminal quit as "Quitter
    // Orvane" does, on the loop, with the exit hooks. The loop can take them
    // from here on; one sent earlier in start-up waits no longer. Unblocked
    // before the display and the engine start: their children inherit the
    // mask of the thread that starts them.
    const int quit_fd = catch_quit_signals();
    if (quit_fd < 0) return fail(std::string("cannot watch the quit signals: ") + std::strerror(errno));
    // Ahead of everything else on the loop, the set-up included.
    quit_source_ = g_unix_fd_add_full(G_PRIORITY_HIGH - 1, quit_fd, G_IO_IN, &GtkShellBackend::on_quit_signal, this,
                                      nullptr);
    unblock_quit_signals();

    // Windows place themselves (the update pill beside the main window) and
    // stay above others only under X11: on Wayland the program runs through
    // XWayland. GDK_BACKEND still chooses when it is set.
    gdk_set_allowed_backends("x11,*");
    const bool bridge_asks_session_bus = accessibility_bridge_asks_session_bus();
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display");
    if (bridge_asks_session_bus) dispatch_accessibility_session_bus();

    const std::string id = context.identifier.empty() ? std::string("orvane") : context.identifier;
    auto data = engine_folder(data_dir_for(id, g_get_user_data_dir()));
    auto cache = engine_folder(data_dir_for(id, g_get_user_cache_dir()));
    if (data && cache) {
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data->c_str(), "base-cache-directory", cache->c_str(), nullptr);
        web_context_ = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        // Cookies survive a restart (the workspace's session).
        WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(web_context_);
        const std::string cookie_file = *data + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
        // Nothing on disk rather than in the wrong place: the session lasts
        // as long as the program.
        std::fprintf(stderr, "orvane: the web data folder %s: nothing of the session is kept on disk\n",
                     (data ? cache : data).error().message.c_str());
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
        web_context_ = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
    }

    if (!options_.trusted_cert.empty()) {
        if (auto st = trust_test_certificate(web_context_, options_.trusted_cert); !st) return st;
    }

    // Without the extension no navigation would be judged: no start at all.
    extension_dir_ = options_.web_extension_dir.empty() ? default_web_extension_dir() : options_.web_extension_dir;
    if (!g_file_test((extension_dir_ + "/" + kNavigationExtensionFile).c_str(), G_FILE_TEST_IS_REGULAR)) {
        return fail("the navigation extension is missing from " + extension_dir_);
    }
    webkit_web_context_set_web_extensions_directory(web_context_, extension_dir_.c_str());
    register_local_page_scheme(web_context_, context.pages.get());
    watch_downloads(web_context_, *this);
    set_default_window_icon(context);
    return {};
}

// Opened with the first window, before any web process starts: a launch that
// only hands itself over to the running instance makes no folder.
Status GtkShellBackend::open_navigation_gate() {
    auto folder = private_runtime_dir(identifier_);
    if (!folder) return fail("no private folder for the navigation gate: " + folder.error().message);
    auto gate = NavigationGate::open(
        *folder, [pages = gate_pages_](std::uint64_t page_id, const std::string& url, std::stop_token stop) {
            return judge_at_gate(pages, page_id, url, std::move(stop));
        });
    if (!gate) return std::unexpected(gate.error());
    gate_ = std::move(*gate);
    webkit_web_context_set_web_extensions_initialization_user_data(web_context_, gate_->extension_data());
    return {};
}

GtkWindowImpl* GtkShellBackend::window_for(WebKitWebView* view) {
    auto it = views_.find(view);
    return it == views_.end() ? nullptr : it->second;
}

void GtkShellBackend::forget(GtkWindowImpl* impl) {
    for (auto it = views_.begin(); it != views_.end();) {
        it = it->second == impl ? views_.erase(it) : std::next(it);
    }
    std::lock_guard lock(gate_pages_->mutex);
    for (auto it = gate_pages_->pages.begin(); it != gate_pages_->pages.end();) {
        it = it->second.window == impl ? gate_pages_->pages.erase(it) : std::next(it);
    }
}

GtkWindowImpl* GtkShellBackend::window_for_page(std::uint64_t page_id) {
    for (const auto& [view, window] : views_) {
        if (webkit_web_view_get_page_id(view) == page_id) return window;
    }
    return nullptr;
}

void GtkShellBackend::note_gate_page(GtkWindowImpl* window) {
    std::shared_ptr<const NavigationVerdict> verdict;
    if (window->handlers.navigation_verdict) {
        verdict = std::make_shared<const NavigationVerdict>(window->handlers.navigation_verdict);
    } else if (!window->handlers.on_navigation) {
        verdict = std::make_shared<const NavigationVerdict>([](const Url&) { return true; });
    } else {
        return;  // only its handler knows: asked on the loop
    }
    const std::uint64_t page_id = webkit_web_view_get_page_id(window->web_view());
    std::lock_guard lock(gate_pages_->mutex);
    gate_pages_->pages.insert_or_assign(page_id, GatePages::Entry{window, std::move(verdict)});
}

bool GtkShellBackend::judge_on_loop(std::uint64_t page_id, const std::string& url) {
    GtkWindowImpl* window = window_for_page(page_id);
    if (!window) return false;  // no window of ours shows this page
    // A page the gate did not know (its window was still being built, or the
    // engine gave the view another page): known from now on.
    note_gate_page(window);
    return window->allows_top_level_navigation(url.c_str());
}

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
    g_idle_add_full(G_PRIORITY_HIGH,
                    +[](gpointer self) -> gboolean {
                        auto* b = static_cast<GtkShellBackend*>(self);
                        if (b->on_ready_) b->on_ready_();
                        return G_SOURCE_REMOVE;
                    },
                    this, nullptr);
    // Posts made before the loop started.
    wake();
    // A quit taken before the loop (a quit signal's watch dispatched by a
    // nested iteration) has nothing to end yet: the loop does not start.
    if (!quit_before_loop_) gtk_main();
    running_ = false;
    // Nothing takes a quit signal any more: a further one ends the process
    // at once, even should what follows hang.
    if (quit_source_) g_source_remove(quit_source_);
    quit_source_ = 0;
    default_quit_signals();
    end_unfinished_downloads("quit");
    // No web process starts after the loop: the gate's folder goes now, on
    // every way out of the loop.
    if (gate_) gate_->remove_files();
    end_child_processes_named(kWebProcessName, kWebProcessEndBound);
    return exit_code_;
}

gboolean GtkShellBackend::on_quit_signal(gint, GIOCondition, gpointer self) {
    drain_quit_signals();
    if (auto core = static_cast<GtkShellBackend*>(self)->core_.lock()) core->exit(0);
    return G_SOURCE_CONTINUE;
}

void GtkShellBackend::quit(int code) {
    exit_code_ = code;
    if (running_) {
        gtk_main_quit();
    } else {
        quit_before_loop_ = true;
    }
}

bool GtkShellBackend::quit_requested() const { return quit_signal_noted(); }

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
    if (!gate_) {
        if (auto st = open_navigation_gate(); !st) return std::unexpected(st.error());
    }
    auto impl = std::make_unique<GtkWindowImpl>(*this, description, std::move(sink));
    if (auto st = impl->build(description); !st) return std::unexpected(st.error());
    views_[impl->web_view()] = impl.get();
    note_gate_page(impl.get());
    if (description.app_menu && app_menu_) install_app_menu(*impl, *app_menu_, app_menu_activate_);
    return std::unique_ptr<WindowImpl>(std::move(impl));
}

Status GtkShellBackend::set_app_menu(const Menu& menu, std::function<void(const MenuActivation&)> activate) {
    app_menu_ = menu;
    app_menu_activate_ = std::move(activate);
    for (const auto& [view, window] : views_) {
        if (window->handlers.app_menu) install_app_menu(*window, *app_menu_, app_menu_activate_);
    }
    return {};
}

Result<std::unique_ptr<TrayImpl>> GtkShellBackend::create_tray_icon(const NotifyIconSpec& description, TraySink sink) {
    // The image goes where only we can write; without such a folder the icon
    // has no image rather than one another user could swap.
    std::string icon_dir;
    if (auto dir = private_runtime_dir(identifier_)) icon_dir = *dir;
    return make_gtk_tray(description, std::move(sink), icon_dir);
}

Status GtkShellBackend::probe_restart_target(std::chrono::milliseconds bound, std::stop_token stop) {
    return orvane::probe_restart_target(options_.executable, {kCheckStartOption}, bound, std::move(stop));
}

Status GtkShellBackend::restart(const std::function<std::vector<std::string>()>& before_exec) {
    // From here a quit signal waits in the kernel, and stays pending across
    // the exec: the new image takes it as a quit once its loop runs.
    block_quit_signals();
    if (quit_signal_caught()) {
        // Caught before it was blocked, and not taken yet: quitting wins.
        unblock_quit_signals();
        if (auto core = core_.lock()) core->exit(0);
        return fail("the program is ending");
    }
    if (auto st = check_restart_target(options_.executable); !st) {
        unblock_quit_signals();
        return st;
    }
    std::vector<std::string> argv = options_.argv;
    for (auto& added : before_exec()) argv.push_back(std::move(added));
    Status st = restart_process(options_.executable, argv, [&] {
        end_unfinished_downloads("restarted");
        // Nothing of this image runs after the exec.
        if (gate_) gate_->remove_files();
        end_child_processes_named(kWebProcessName, kWebProcessEndBound);
    });
    // No exec: the loop takes them again.
    unblock_quit_signals();
    return st;
}

void reap_inherited_children() {
    // Its web processes end once their connections close at the exec; each
    // is reaped by the loop as it ends.
    for (int pid : current_child_processes()) {
        g_child_watch_add(pid, +[](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    }
}

std::string default_web_extension_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const std::string build_tree = ORVANE_BUILD_TREE "/";
    if (!ec && exe.starts_with(build_tree)) return ORVANE_WEB_EXTENSION_BUILD_DIR;
    return ORVANE_WEB_EXTENSION_INSTALL_DIR;
}

std::shared_ptr<Backend> make_gtk_backend(GtkBackendOptions options) {
    // Made before any other thread exists and before the engine reads it.
    choose_rendering_path();
    return std::make_shared<GtkShellBackend>(std::move(options));
}

}  // namespace orvane::gtk
