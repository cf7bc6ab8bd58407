#pragma once

// The local pages: our own scheme on the web context, answered from the
// context's page store with the page's content-security policy as a header.

#include <webkit2/webkit2.h>

#include "platform/shell_context.hpp"

namespace orvane::gtk {

// `pages` must outlive the web context (the context owns it for the program's life).
void register_local_page_scheme(WebKitWebContext* web_context, const LocalPageSource* pages);

}  // namespace orvane::gtk
