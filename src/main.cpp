// The process entry of the graphical program.

#include <string>
#include <vector>

#include "shell/run_desktop_app.hpp"
#include "platform/gtk/desktop_services.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "updater/update_service.hpp"

namespace orvane {
namespace {

// The desktop platform: GTK and WebKitGTK, and the services built on them.
PlatformKit desktop_kit(int argc, char** argv) {
    PlatformKit kit;
    kit.backend = gtk::make_gtk_backend(gtk::GtkBackendOptions{std::vector<std::string>(argv, argv + argc)});
    kit.single_instance = &desktop::make_single_instance_guard;
    kit.deep_link = &desktop::make_deep_link_router;
    kit.notifications = &desktop::make_desktop_toast;
    kit.updater = [] { return std::make_shared<UpdateService>(); };
    kit.window_state = &desktop::make_window_geometry_store;
    kit.opener = &desktop::make_external_opener;
    kit.global_shortcut = &desktop::make_hotkey_registry;
    kit.known_folders = &desktop::make_known_folders;
    return kit;
}

[[noreturn]] void app_main(int argc, char** argv) { run_desktop_app(desktop_kit(argc, argv)); }

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) { orvane::app_main(argc, argv); }
