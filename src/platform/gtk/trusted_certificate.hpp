#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/error.hpp"

namespace orvane::gtk {

// Makes the web context accept the PEM certificate at `path` for every host
// name and address it names, besides what the system trusts. Test builds
// only: a release build is given no such file.
Status trust_test_certificate(WebKitWebContext* context, const std::string& path);

}  // namespace orvane::gtk
