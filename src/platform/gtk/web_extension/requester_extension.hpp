#pragma once

#include <webkit2/webkit-web-extension.h>

namespace orvane::gtk {

// Wraps window.open, document.open, alert, confirm and prompt in every frame
// of every page, before any script of the document runs, so that the page's
// view knows which document asks (requester_protocol.hpp).
void install_requester_notes(WebKitWebExtension* extension);

}  // namespace orvane::gtk
