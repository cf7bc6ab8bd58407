#pragma once

// The desktop implementations of the platform services, for run_desktop_app.
// Each returns the service under its interface type, so that
// `builder.add_service(make_...())` registers it where app.service<Interface>()
// finds it. No GTK header is included here.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/services/deep_link_router.hpp"
#include "platform/services/desktop_toast.hpp"
#include "platform/services/external_opener.hpp"
#include "platform/services/hotkey_registry.hpp"
#include "platform/services/known_folders.hpp"
#include "platform/services/single_instance_guard.hpp"
#include "platform/services/window_geometry_store.hpp"

namespace orvane::desktop {

// A Unix socket in $XDG_RUNTIME_DIR/<identifier>/; a second launch forwards
// its argv and working directory and ends the process with exit code 0.
std::shared_ptr<SingleInstanceGuard> make_single_instance_guard(SingleInstanceGuard::Callback on_second_instance);
// Schemes from plugin_config["deep-link"]["desktop"]["schemes"].
std::shared_ptr<DeepLinkRouter> make_deep_link_router();
// libnotify.
std::shared_ptr<DesktopToast> make_desktop_toast();
// One JSON file under $XDG_CONFIG_HOME/<identifier>/.
std::shared_ptr<WindowGeometryStore> make_window_geometry_store(std::uint32_t flags,
                                                                std::vector<std::string> denylist);
// GIO's default handlers; with `open_clicked_links`, the clicked-link script.
std::shared_ptr<ExternalOpener> make_external_opener(bool open_clicked_links);
// keybinder on X11.
std::shared_ptr<HotkeyRegistry> make_hotkey_registry(HotkeyRegistry::Handler handler);
// XDG user folders.
std::shared_ptr<KnownFolders> make_known_folders();

}  // namespace orvane::desktop
