#pragma once

// The update that a check offers: what the download needs, and what the
// installation takes back with the package.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/component/date_time_offset.hpp"

namespace orvane {

struct UpdateDescriptor {
    std::string version;          // the manifest's version without its leading "v"s
    std::string current_version;  // the running version
    std::optional<std::string> notes;
    std::optional<DateTimeOffset> pub_date;
    std::string target;        // "windows": the target, not the platform key that matched
    std::string download_url;  // absolute
    std::string signature;     // Base64 of the minisign signature file
    nlohmann::json manifest;   // the whole answer, unchanged
    std::string pubkey;        // the configured key, for every verification of this package
    // For the installation: the running process's arguments and the
    // application's clean-up, run before the installer starts.
    std::vector<std::string> process_arguments;
    std::function<void()> before_exit;
};

}  // namespace orvane
