#pragma once

#include <string_view>

namespace orvane {

// The clicked-link page script: a primary click, not already handled, without
// Meta or Alt, on a link whose target (its own, else the document's base
// target) is "_blank" or made with Ctrl or Shift, to an http, https, mailto or
// tel address, is cancelled and handed to the opener's open-URL command. It
// acts only where the command bridge is (top frames).
std::string_view opener_click_script();

}  // namespace orvane
