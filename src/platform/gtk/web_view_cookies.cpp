/*
 * Places one cookie record into the cookie store of the web view's context. It builds a libsoup
 * cookie from the record and hands it to the cookie manager asynchronously. The caller's callback
 * is boxed on the heap and travels as the call's user data to `added`, which runs it once with the
 * store's result and then frees it. A record with no domain is refused before the store is asked.
 */
#include "platform/gtk/web_view_cookies.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace orvane::gtk {
namespace {

// Strict and lax map to their own libsoup policies. None, and any value the switch does not list,
// fall through to NONE.
SoupSameSitePolicy same_site_policy(CookieSameSite same_site) {
    switch (same_site) {
        case CookieSameSite::strict:
            return SOUP_SAME_SITE_POLICY_STRICT;
        case CookieSameSite::lax:
            return SOUP_SAME_SITE_POLICY_LAX;
        case CookieSameSite::none:
            break;
    }
    return SOUP_SAME_SITE_POLICY_NONE;
}

void added(GObject* source, GAsyncResult* result, gpointer data) {
    // This takes back ownership of the callback boxed by add_web_view_cookie, so it is freed after
    // its one call on either path.
    std::unique_ptr<std::function<void(Status)>> done(static_cast<std::function<void(Status)>*>(data));
    GError* error = nullptr;
    if (webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error)) {
        (*done)(ok());
        return;
    }
    std::string message = error ? error->message : "the cookie store refused the cookie";
    if (error) g_error_free(error);
    (*done)(fail(message));
}

}  // namespace

void add_web_view_cookie(WebKitWebView* view, const CookieRecord& cookie, std::function<void(Status)> done) {
    // The store is given no page address: the domain is what places the cookie.
    if (!cookie.domain || cookie.domain->empty()) {
        done(fail("a cookie needs a domain to be placed"));
        return;
    }
    int max_age = -1;  // a session cookie
    // The age in seconds is clamped into an int: a count of -5 becomes 0, and a count of
    // 3000000000 becomes INT_MAX. A record without a max age keeps -1.
    if (cookie.max_age) max_age = static_cast<int>(std::clamp<std::int64_t>(cookie.max_age->count(), 0, INT_MAX));
    SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain->c_str(),
                                       cookie.path.value_or("/").c_str(), max_age);
    soup_cookie_set_secure(soup, cookie.secure);
    soup_cookie_set_http_only(soup, cookie.http_only);
    // A cookie without SameSite is treated as Lax by the engine, as browsers do.
    soup_cookie_set_same_site_policy(soup, same_site_policy(cookie.same_site.value_or(CookieSameSite::lax)));

    WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view));
    // Ownership of the boxed callback passes to `added`. `done` is not called again here.
    webkit_cookie_manager_add_cookie(manager, soup, nullptr, &added, new std::function<void(Status)>(std::move(done)));
    soup_cookie_free(soup);
}

}  // namespace orvane::gtk
