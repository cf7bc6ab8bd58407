#pragma once

// Page-triggered downloads: the window's download handler picks the
// destination (or refuses) and hears how the download ended.

#include <webkit2/webkit2.h>

namespace orvane::gtk {

class GtkShellBackend;

// Connects the web context's "download-started" to the owning window's handler.
void watch_downloads(WebKitWebContext* web_context, GtkShellBackend& backend);

}  // namespace orvane::gtk
