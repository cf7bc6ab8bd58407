#pragma once

// Page-triggered downloads: the window's download handler picks the
// destination (or refuses) and hears how the download ended. None is lost
// without a line on standard error: not one the engine drops before it
// starts, not one whose network process ends, not one the program's end cuts
// short.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace orvane::gtk {

class GtkShellBackend;

// Connects the web context's "download-started" to the owning window's handler.
void watch_downloads(WebKitWebContext* web_context, GtkShellBackend& backend);

// A top-level response of `view` at `uri` (reached by `request_uri`) was let
// become a download. Should no download of that view start for it within
// `limit_ms`, it is told as failed.
void expect_download(WebKitWebView* view, const std::string& uri, const std::string& request_uri,
                     unsigned limit_ms = 10000);

// The program ends ("quit", "restarted"): every download not finished is
// cancelled, told, and its temporary files removed; a download expected but
// not started is told too.
void end_unfinished_downloads(std::string_view how);

}  // namespace orvane::gtk
