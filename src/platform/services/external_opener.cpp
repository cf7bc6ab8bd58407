/*
 * Implements the opener's page command, which checks a page-supplied URL against the opener scope
 * in the grants before handing its serialised form to the ExternalOpener service, and installs the
 * clicked-link page script when asked.
 */
#include "platform/services/external_opener.hpp"

#include "platform/services/opener_click_script.hpp"
#include "platform/services/opener_scope.hpp"
#include "platform/url/url.hpp"

namespace orvane {

void open_url_command(CommandInvocation& inv) {
    auto text = inv.arg<std::string>("url");
    if (!text) {
        inv.reject(text.error().message);
        return;
    }
    auto url = Url::parse(*text);
    if (!url) {
        inv.reject(inv.argument_error("url", "not an absolute URL"));
        return;
    }
    auto app = inv.app();
    const auto& grants = app.context().grants;
    // Without grants the scope is an empty list, and opener_scope_allows decides on that.
    auto scope = grants ? grants->global_scope_allowed("opener") : std::vector<nlohmann::json>{};
    if (!opener_scope_allows(scope, url->href())) {
        inv.reject("the opener may not open " + url->href());
        return;
    }
    auto opener = app.service<ExternalOpener>();
    if (!opener) {
        inv.reject("command " + inv.command() + " is not available in this application");
        return;
    }
    // The URL is opened in its serialised href form, the same text the scope was checked against.
    if (auto st = opener->open_url(url->href()); !st) {
        inv.reject(st.error().message);
        return;
    }
    inv.resolve(nullptr);
}

void install_opener_page_script(AppHandle& app, bool open_clicked_links) {
    if (open_clicked_links) app.core()->backend().add_page_script(std::string(opener_click_script()));
}

}  // namespace orvane
