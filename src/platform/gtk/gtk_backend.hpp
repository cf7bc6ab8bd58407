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
};

std::shared_ptr<Backend> make_gtk_backend(GtkBackendOptions options = {});

}  // namespace orvane::gtk
