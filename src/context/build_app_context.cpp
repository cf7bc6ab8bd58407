/*
 * Builds the compiled-in application context in a fixed order. The configuration comes from the
 * variant's built-in values, and the page store wraps the page table. Then the package info is
 * derived from the version constant, and the permission manifests and grant table are built. Last,
 * the services' settings are read back out of the configuration's JSON. A version that is not
 * semantic, or service settings of the wrong shape, end the build with ContextBuildError.
 */
#include "context/build_app_context.hpp"

#include <utility>

#include "context/app_identity.hpp"
#include "context/default_window_icon.hpp"
#include "context/service_settings.hpp"

namespace orvane {

AppConfig build_app_config(const BuiltinValues& values) {
    AppConfig config;
    config.product_name = kProductName;
    config.version = kAppVersion;
    config.identifier = kAppIdentifier;
    config.csp = values.csp;
    config.capabilities = {"default", "remote", "update-pill"};
    config.frontend_dist = "../dist";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};

    nlohmann::json schemes = nlohmann::json::array({kDeepLinkScheme});
    nlohmann::json desktop = nlohmann::json::object({{"schemes", std::move(schemes)}});
    config.plugin_config["deep-link"] = nlohmann::json::object({{"desktop", std::move(desktop)}});

    // The updater entry gets exactly "endpoints" and "pubkey", because read_updater_settings
    // refuses any other key and fails when either is missing.
    nlohmann::json endpoints = nlohmann::json::array({values.update_endpoint});
    config.plugin_config["updater"] =
        nlohmann::json::object({{"endpoints", std::move(endpoints)}, {"pubkey", values.update_pubkey}});
    return config;
}

AppPackageInfo build_package_info(std::string_view version_text) {
    AppPackageInfo info;
    info.name = kProductName;
    std::optional<SemVer> version = parse_semver(version_text);
    if (!version) throw ContextBuildError("package version is not a semantic version: " + std::string(version_text));
    info.version = std::move(*version);
    info.package_name = kPackageName;
    return info;
}

AppContext build_app_context(PageTable pages) {
    AppConfig config = build_app_config(builtin_values());
    PageStore page_store(pages);
    // The Linux icon stays PNG bytes for the backend to decode.
    std::optional<RgbaImage> icon;
    // Throws here when kAppVersion is not a semantic version, before any table is built.
    AppPackageInfo package_info = build_package_info(kAppVersion);
    PermissionManifestTable manifests = build_permission_manifests();
    // The grants name the built-in origin, never the environment's override.
    GrantTable grants = build_grant_table(manifests, builtin_values().workspace_origin);
    // Reading the settings back checks the shape built above; a failure's message becomes the
    // ContextBuildError's message.
    auto settings = read_service_settings(config.plugin_config);
    if (!settings) throw ContextBuildError(settings.error().message);
    return AppContext{std::move(config),       std::move(*settings),  page_store,
                      std::move(icon),         default_window_icon_png(), std::move(package_info),
                      std::move(manifests),    std::move(grants)};
}

}  // namespace orvane
