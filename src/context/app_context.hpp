#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "context/app_config.hpp"
#include "platform/app_package_info.hpp"
#include "grants/grant_table.hpp"
#include "context/page_store.hpp"
#include "grants/permission_manifest.hpp"
#include "platform/shell_context.hpp"

namespace orvane {

// Everything the shell is built from, fixed when the program is built.
// Built once by build_app_context and never changed afterwards.
struct AppContext {
    AppConfig config;
    // The services' settings of config.plugin_config, read once.
    ServiceSettings settings;
    PageStore page_store;
    // The default window icon: pixels where the context decodes the icon
    // itself (the Windows icon resource); on Linux the embedded PNG, which
    // the backend decodes.
    std::optional<RgbaImage> default_window_icon;
    std::span<const std::uint8_t> default_window_icon_png;
    AppPackageInfo package_info;
    PermissionManifestTable permission_manifests;
    GrantTable grants;
};

}  // namespace orvane
