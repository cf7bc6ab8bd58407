#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "platform/codec/cookie.hpp"
#include "platform/error.hpp"

namespace orvane::gtk {

// Adds `cookie` to the cookie store of `view`'s web context; `done` gets the
// store's answer on the loop thread. A domain without a leading dot places the
// cookie on exactly that host.
void add_web_view_cookie(WebKitWebView* view, const CookieRecord& cookie, std::function<void(Status)> done);

}  // namespace orvane::gtk
