/*
 * Makes each desktop service by filling the settings of its concrete implementation and returning
 * the result shared under the service's interface type. Nothing is kept between calls: each call
 * makes a new instance.
 */
#include "platform/gtk/desktop_services.hpp"

#include "platform/gtk/services/gio_external_opener.hpp"
#include "platform/gtk/services/glib_known_folders.hpp"
#include "platform/gtk/services/keybinder_hotkey_registry.hpp"
#include "platform/gtk/services/libnotify_desktop_toast.hpp"
#include "platform/services/configured_deep_link_router.hpp"
#include "platform/services/file_window_geometry_store.hpp"
#include "platform/services/socket_instance_guard.hpp"

namespace orvane::desktop {

std::shared_ptr<SingleInstanceGuard> make_single_instance_guard(SingleInstanceGuard::Callback on_second_instance) {
    SocketInstanceGuardSettings settings;
    // The callback is moved into the settings, so only the guard holds it after this call.
    settings.on_second_instance = std::move(on_second_instance);
    return std::make_shared<SocketInstanceGuard>(std::move(settings));
}

std::shared_ptr<DeepLinkRouter> make_deep_link_router() { return std::make_shared<ConfiguredDeepLinkRouter>(); }

std::shared_ptr<DesktopToast> make_desktop_toast() { return std::make_shared<LibnotifyDesktopToast>(); }

std::shared_ptr<WindowGeometryStore> make_window_geometry_store(std::uint32_t flags,
                                                                std::vector<std::string> denylist) {
    WindowGeometryStoreSettings settings;
    settings.flags = flags;
    // The flags and the denylist reach the store's settings unchanged.
    settings.denylist = std::move(denylist);
    return std::make_shared<FileWindowGeometryStore>(std::move(settings));
}

std::shared_ptr<ExternalOpener> make_external_opener(bool open_clicked_links) {
    // The flag is the only setting the opener is given here.
    return std::make_shared<GioExternalOpener>(GioExternalOpenerSettings{open_clicked_links});
}

std::shared_ptr<HotkeyRegistry> make_hotkey_registry(HotkeyRegistry::Handler handler) {
    // The handler is moved into the registry's settings and held there alone.
    return std::make_shared<KeybinderHotkeyRegistry>(KeybinderHotkeyRegistrySettings{std::move(handler)});
}

std::shared_ptr<KnownFolders> make_known_folders() { return std::make_shared<GlibKnownFolders>(); }

}  // namespace orvane::desktop
