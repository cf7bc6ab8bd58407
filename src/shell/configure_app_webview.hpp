#pragma once

// The set-up shared by every web view that shows the workspace (the main
// window and its popups; never the update pill).

#include <string>
#include <string_view>

#include "platform/app_shell.hpp"
#include "platform/shell_window.hpp"

namespace orvane {

// The script that tells the workspace's top-level pages on `origin` that they
// run in the desktop client: a read-only window.__ORVANE_NATIVE_AUTH__.
std::string native_auth_marker_script(std::string_view origin);

// Adds the marker script (top frame only), accept-first-mouse and the
// navigation, new-window, download and authentication handlers to
// `description`.
ShellWindowSpec configure_app_webview(ShellWindowSpec description, const AppHandle& app);

}  // namespace orvane
