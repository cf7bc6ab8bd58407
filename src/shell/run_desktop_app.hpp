#pragma once

// The program's start.

#include <functional>
#include <memory>

#include "context/app_context.hpp"
#include "context/page_table.hpp"
#include "platform/app_shell.hpp"
#include "platform/services/deep_link_router.hpp"
#include "platform/services/desktop_toast.hpp"
#include "platform/services/external_opener.hpp"
#include "platform/services/hotkey_registry.hpp"
#include "platform/services/known_folders.hpp"
#include "platform/services/single_instance_guard.hpp"
#include "platform/services/window_geometry_store.hpp"
#include "updater/update_service.hpp"

namespace orvane {

// The platform pieces the shell is assembled from: the desktop's, or the test
// backend's. Each maker receives the settings start-up gives that service.
struct PlatformKit {
    std::shared_ptr<Backend> backend;
    std::shared_ptr<TaskRuntime> tasks;  // null: the default runtime
    std::function<std::shared_ptr<SingleInstanceGuard>(SingleInstanceGuard::Callback)> single_instance;
    std::function<std::shared_ptr<DeepLinkRouter>()> deep_link;
    std::function<std::shared_ptr<DesktopToast>()> notifications;
    std::function<std::shared_ptr<UpdateService>()> updater;
    std::function<std::shared_ptr<WindowGeometryStore>(std::uint32_t flags, std::vector<std::string> denylist)>
        window_state;
    std::function<std::shared_ptr<ExternalOpener>(bool open_clicked_links)> opener;
    std::function<std::shared_ptr<HotkeyRegistry>(HotkeyRegistry::Handler)> global_shortcut;
    std::function<std::shared_ptr<KnownFolders>()> known_folders;
};

// The context thread's body: builds the context from the page table.
AppContext context_thread_body(PageTable pages);

// Builds the context as start-up does, on its own thread, and drops it: a
// failure ends the process with exit code 101 after its message, as a real
// start would. Needs no display and writes nothing.
void check_app_context();

// Assembles the shell, builds the context on its own thread and runs the event
// loop. Returns the loop's exit code; start-up failures end the process with
// exit code 101 after their message.
int run_desktop_app_with(PlatformKit kit);

// Runs the program on `kit` and ends the process with the loop's exit code.
[[noreturn]] void run_desktop_app(PlatformKit kit);

}  // namespace orvane
