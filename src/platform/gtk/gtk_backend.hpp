#pragma once

// The desktop backend: GTK 3 and WebKitGTK 4.1.

#include <memory>
#include <string>
#include <vector>

#include "platform/backend.hpp"

namespace orvane::gtk {

struct GtkBackendOptions {
    // The program's arguments, kept for a restart.
    std::vector<std::string> argv;
    // The folder of the web-process extension; empty: default_web_extension_dir().
    std::string web_extension_dir = {};
    // Test builds only: a PEM certificate that the web views accept, besides
    // the system's store, for the hosts it names.
    std::string trusted_cert = {};
    // The program's path, resolved at start: a restart runs the file found
    // there then, the installed update after an upgrade.
    std::string executable = {};
};

// The file of the web-process extension that judges top-level navigations.
inline constexpr const char* kNavigationExtensionFile = "liborvane-navigation.so";

// Where the program finds it: beside the build's outputs when the program runs
// from its build tree, else where it is installed.
std::string default_web_extension_dir();

std::shared_ptr<Backend> make_gtk_backend(GtkBackendOptions options = {});

// Has the loop reap, as they end, the children that this process has before
// it starts any: those an earlier image of it left behind (its web processes,
// before a restart), which would otherwise stay zombies. The program calls it
// first thing.
void reap_inherited_children();

}  // namespace orvane::gtk
