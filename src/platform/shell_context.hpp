#pragma once

// What the shell needs of the application context. The context subsystem
// provides it; the platform never sees the context's own types.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_package_info.hpp"
#include "platform/service_settings.hpp"

namespace orvane {

// Where a page command comes from, as the command bridge knows it.
struct CommandCaller {
    std::string window_label;
    std::string webview_label;  // same as the window's: one web view per window
    bool local = false;         // served by our local-page protocol
    std::string url;            // the calling page's current URL
};

// Decides whether a page command may run (the grant check).
class GrantCheck {
public:
    virtual ~GrantCheck() = default;
    virtual bool allows(std::string_view command, const CommandCaller& caller) const = 0;
    // The origins of the pages that may hold some grant in the window
    // `window_label` (the local pages' origin included), or nullopt when any
    // page may. A page of another origin can call nothing there, so the
    // bridge does not even carry its calls.
    virtual std::optional<std::vector<std::string>> grantable_origins(std::string_view window_label) const {
        (void)window_label;
        return std::nullopt;
    }
    // The scope entries of a platform service ("opener"): JSON values.
    virtual std::vector<nlohmann::json> global_scope_allowed(std::string_view service) const = 0;
};

struct LocalPageResponse {
    std::string body;
    std::string content_type;
    std::string content_security_policy;  // empty: no header
};

// Serves the embedded local pages. `path_and_query` is what follows the local
// origin in the request ("/index.html?x=1", "update-pill.html", "").
class LocalPageSource {
public:
    virtual ~LocalPageSource() = default;
    virtual std::optional<LocalPageResponse> serve(std::string_view path_and_query) const = 0;
};

struct RgbaImage {
    std::vector<std::uint8_t> pixels;  // rows of width * 4 bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The context as the shell reads it: identity, services' settings, pages, grants.
struct ShellContext {
    std::string product_name;
    AppPackageInfo package_info;
    std::string identifier;
    ServiceSettings settings;  // "deep-link", "updater"
    std::optional<RgbaImage> default_window_icon;
    // The same icon as PNG bytes (read-only data), decoded by the backend
    // where it prefers an encoded image.
    std::span<const std::uint8_t> default_window_icon_png;
    std::shared_ptr<const LocalPageSource> pages;
    std::shared_ptr<const GrantCheck> grants;
};

}  // namespace orvane
