#pragma once

#include <optional>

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
    PageStore page_store;
    // Filled where the context decodes the icon itself (the Windows icon
    // resource); on Linux the backend decodes default_window_icon_png().
    std::optional<RgbaImage> default_window_icon;
    AppPackageInfo package_info;
    PermissionManifestTable permission_manifests;
    GrantTable grants;
};

}  // namespace orvane
