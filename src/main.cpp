// The process entry of the graphical program.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_identity.hpp"
#include "context/builtin_values.hpp"
#include "shell/run_desktop_app.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/services/gio_external_opener.hpp"
#include "platform/gtk/services/glib_known_folders.hpp"
#include "platform/gtk/services/keybinder_hotkey_registry.hpp"
#include "platform/gtk/services/dbus_desktop_toast.hpp"
#include "platform/services/configured_deep_link_router.hpp"
#include "platform/services/file_window_geometry_store.hpp"
#include "platform/process_restart.hpp"
#include "platform/quit_signals.hpp"
#include "platform/start_check.hpp"
#include "platform/services/launch_message.hpp"
#include "platform/services/socket_instance_guard.hpp"
#include "updater/component/loaded_http_transport.hpp"
#include "updater/update_service.hpp"

namespace orvane {
namespace {

// The desktop platform: GTK and WebKitGTK, and the services built on them.
PlatformKit desktop_kit(int argc, char** argv) {
    PlatformKit kit;
    const std::string trusted_cert(builtin_values().test_trusted_cert);
    // A restart hands on the launches it acknowledged as arguments: they are
    // not this program's own, and a further restart carries its own anew.
    auto arguments = split_carried_launches(std::vector<std::string>(argv, argv + argc));
    kit.backend = gtk::make_gtk_backend(gtk::GtkBackendOptions{.argv = arguments.own,
                                                               .trusted_cert = trusted_cert,
                                                               .executable = current_executable_path()});
    kit.single_instance = [arguments](SingleInstanceGuard::Callback on_second_instance) {
        SocketInstanceGuardSettings settings;
        settings.on_second_instance = std::move(on_second_instance);
        settings.launch = SecondLaunch{arguments.own, current_process_launch().cwd};
        settings.carried = arguments.carried;
        return std::make_shared<SocketInstanceGuard>(std::move(settings));
    };
    kit.deep_link = [] { return std::make_shared<ConfiguredDeepLinkRouter>(); };
    kit.notifications = [] { return std::make_shared<gtk::DbusDesktopToast>(); };
    kit.updater = [trusted_cert] {
        CurlHttpTransportSettings settings;
        settings.extra_trusted_cert_file = trusted_cert;
        return std::make_shared<UpdateService>(std::make_shared<LoadedHttpTransport>(std::move(settings)),
                                               std::string(builtin_values().installer_command));
    };
    kit.window_state = [](std::uint32_t flags, std::vector<std::string> denylist) {
        WindowGeometryStoreSettings settings;
        settings.flags = flags;
        settings.denylist = std::move(denylist);
        return std::make_shared<FileWindowGeometryStore>(std::move(settings));
    };
    kit.opener = [](bool open_clicked_links) {
        return std::make_shared<gtk::GioExternalOpener>(gtk::GioExternalOpenerSettings{open_clicked_links});
    };
    kit.global_shortcut = [](HotkeyRegistry::Handler handler) {
        return std::make_shared<gtk::KeybinderHotkeyRegistry>(gtk::KeybinderHotkeyRegistrySettings{std::move(handler)});
    };
    kit.known_folders = [] { return std::make_shared<gtk::GlibKnownFolders>(); };
    return kit;
}

// What a restart asks of the installed program before it runs it: whether a
// real start would get past its own checks. The web extension and the HTTP
// module load, the context builds; no display, no instance, nothing written.
// 0, or 101 after the line a real start would print.
int check_start() {
    const std::string extension = gtk::default_web_extension_dir() + "/" + gtk::kNavigationExtensionFile;
    for (const auto& st : {check_module_loads(extension, "webkit_web_extension_initialize_with_user_data"),
                           check_module_loads(kHttpModuleName, "orvane_create_http_transport")}) {
        if (!st) {
            std::fprintf(stderr, "démarrage de l'application Orvane: %s\n", st.error().message.c_str());
            return 101;
        }
    }
    check_app_context();
    return 0;
}

[[noreturn]] void app_main(int argc, char** argv) {
    // A quit already asked (left pending by a restart's exec, or a logout
    // during start-up): nothing to start, not even the search for an earlier
    // image's children, which reads every process of the system.
    if (quit_signal_noted()) std::exit(0);
    gtk::reap_inherited_children();
    run_desktop_app(desktop_kit(argc, argv));
}

}  // namespace
}  // namespace orvane

namespace {

// Before anything else, even before the libraries' own start-up code (which
// starts threads): a quit signal is caught, only to be taken by the loop, and
// blocked until the loop can take it; one left pending by a restart's exec is
// kept until then. SIGCHLD ignored by the parent would make every wait for
// a child (the installer, the restart's probe) fail: its default again.
void take_quit_signals_on_the_loop() {
    orvane::block_quit_signals();
    orvane::catch_quit_signals();
    orvane::default_child_signal();
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const kFirstOfAll)() = &take_quit_signals_on_the_loop;

}  // namespace

int main(int argc, char** argv) {
    // Answers touching no instance, display or file.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("%s %s\n", orvane::kPackageName.data(), orvane::kAppVersion.data());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && std::string_view(argv[1]) == orvane::kCheckStartOption) return orvane::check_start();
    orvane::app_main(argc, argv);
}
