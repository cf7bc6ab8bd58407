#pragma once

#include <webkit2/webkit-web-extension.h>

namespace orvane::gtk {

// Gives the top frame of every page of this web process its
// `__ORVANE_IPC__.invoke`, before any script of the document runs.
void install_page_command_bridge(WebKitWebExtension* extension);

}  // namespace orvane::gtk
