#pragma once

#include <string_view>

namespace orvane {

// Markers in the pages of dist/. The build writes the built-in workspace
// origin in place of the first; the local-page protocol puts a fresh nonce in
// place of each occurrence of the other two on every response.
inline constexpr std::string_view kWorkspaceOriginPlaceholder = "__ORVANE_WORKSPACE_ORIGIN__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__ORVANE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__ORVANE_STYLE_NONCE__";

}  // namespace orvane
