/*
 * Turns the built context into the shell's view. Identity, settings and icon are copied, the page
 * store gets a local-page server under the configured policy, and the grant tables move into the
 * check object.
 */
#include "context/make_shell_context.hpp"

#include <memory>

#include "grants/grant_table_check.hpp"
#include "context/local_page_server.hpp"

namespace orvane {

ShellContext make_shell_context(AppContext&& context) {
    ShellContext shell;
    shell.product_name = context.config.product_name;
    shell.package_info = context.package_info;
    shell.identifier = context.config.identifier;
    shell.settings = context.settings;
    shell.default_window_icon = context.default_window_icon;
    shell.default_window_icon_png = context.default_window_icon_png;
    shell.pages = std::make_shared<LocalPageServer>(context.page_store, context.config.csp);
    // The bridge keeps both tables; nothing else reads them.
    shell.grants = std::make_shared<GrantTableCheck>(std::move(context.permission_manifests), std::move(context.grants));
    return shell;
}

}  // namespace orvane
