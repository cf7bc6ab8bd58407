/*
 * Assembles and runs the desktop program. `run_desktop_app_with` registers the platform services,
 * page commands and setup hook on an AppBuilder. It then builds the generated context on a
 * dedicated pthread with an 8 MiB stack, makes the app from that context and runs the event loop.
 * A pending quit is checked before and after the context build. Failing to create the thread,
 * build the context or build the app prints one line and ends the process with code 101.
 */
#include "shell/run_desktop_app.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "context/build_app_context.hpp"
#include "context/embedded_pages.hpp"
#include "context/make_shell_context.hpp"
#include "shell/app_commands.hpp"
#include "shell/global_shortcut.hpp"
#include "shell/second_instance.hpp"
#include "shell/setup_app.hpp"
#include "updater/pending/pending_update_state.hpp"

namespace orvane {
namespace {

// The context thread's name; the system keeps at most 15 bytes of it.
constexpr std::string_view kContextThreadName = "orvane-shell-creates-gen-context";
// That is 8,388,608 bytes.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Shared between the caller and the thread. It lives on the caller's stack and stays valid because
// the caller joins the thread before reading it.
struct ContextThreadIo {
    PageTable pages;
    // Left empty when the build threw; `failure` then holds the message.
    std::optional<AppContext> context;
    std::string failure;
};

void* context_thread_main(void* arg) {
    auto* io = static_cast<ContextThreadIo*>(arg);
    // Cut to the first 15 bytes, "orvane-shell-cr"; the return value is ignored, so a refused name
    // leaves the thread running unnamed.
    pthread_setname_np(pthread_self(), std::string(kContextThreadName.substr(0, 15)).c_str());
    // Every exception is caught here, so a failure always reaches the caller as a message in
    // `failure`.
    try {
        io->context.emplace(context_thread_body(io->pages));
    } catch (const std::exception& e) {
        io->failure = e.what();
    } catch (...) {
        io->failure = "unknown error";
    }
    return nullptr;
}

[[noreturn]] void die(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    // `_Exit` skips exit handlers and stream flushing, hence the explicit `fflush` before it.
    std::_Exit(101);
}

// Builds the context on its own thread with an 8 MiB stack and waits for it.
AppContext build_context_on_thread(PageTable pages) {
    ContextThreadIo io{pages, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &context_thread_main, &io);
    pthread_attr_destroy(&attr);
    // pthread functions return the error number rather than setting errno, so `rc` goes to
    // `strerror` directly.
    if (rc != 0) die(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    // Start-up blocks here until the context is built; only after the join may `io` be read.
    pthread_join(thread, nullptr);
    if (!io.context) {
        die(std::string(kContextThreadName) + ": the generated context failed during its creation: " + io.failure);
    }
    return std::move(*io.context);
}

}  // namespace

AppContext context_thread_body(PageTable pages) { return build_app_context(pages); }

// The built shell context is discarded; only a failure, which ends the process, has an effect.
void check_app_context() { (void)make_shell_context(build_context_on_thread(embedded_page_table())); }

int run_desktop_app_with(PlatformKit kit) {
    AppBuilder builder(kit.backend, kit.tasks);
    builder.add_service(kit.single_instance(&on_second_instance));
    builder.add_service(kit.deep_link());
    builder.add_service(kit.notifications());
    builder.add_service(kit.updater());
    // The update pill's label is the one entry given to the window-state service's denylist.
    builder.add_service(kit.window_state(WindowGeometryStore::kAll, {std::string(kUpdatePillLabel)}));
    builder.add_service(kit.opener(true));
    builder.add_service(kit.global_shortcut(&on_global_shortcut));
    // The shell's own facility, not one of the registered services.
    builder.add_service(kit.known_folders());
    builder.add_page_commands(&add_app_commands);
    builder.set_setup_hook(&setup_app);

    // A quit already asked (a logout during start-up, one left pending by a
    // restart's exec) ends the program before it starts anything.
    if (kit.backend->quit_requested()) return 0;
    PageTable pages = embedded_page_table();
    AppContext context = build_context_on_thread(pages);
    // A quit asked while the context was being built also ends with 0, before any window exists.
    if (kit.backend->quit_requested()) return 0;

    auto app = builder.build(make_shell_context(std::move(context)));
    if (!app) die("démarrage de l'application Orvane: " + app.error().message);
    return app->run();
}

void run_desktop_app(PlatformKit kit) {
    int code = run_desktop_app_with(std::move(kit));
    std::fflush(nullptr);
    std::exit(code);
}

}  // namespace orvane
