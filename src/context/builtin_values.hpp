#pragma once

#include <string_view>

namespace orvane {

// The values that differ between builds of the client (production, or a test
// build against loopback servers), and the policy generated from them.
struct BuiltinValues {
    std::string_view workspace_origin;  // https origin of the web application, no trailing slash
    std::string_view update_endpoint;   // the update manifest's URL
    std::string_view update_pubkey;     // Base64 of the minisign public-key file
    std::string_view csp;               // content-security policy of the local pages
    // Test builds: a PEM certificate trusted besides the system's; empty in a release.
    std::string_view test_trusted_cert;
    std::string_view installer_command; // gets an update package's path as its last argument
};

// Defined by the one orvane_context_values_<variant> library linked into the
// executable (see orvane_add_context_variant).
const BuiltinValues& builtin_values() noexcept;

}  // namespace orvane
