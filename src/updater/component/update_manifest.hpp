#pragma once

// The update manifest, the JSON object with which the update server answers a
// check.

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/semver/semver.hpp"
#include "updater/component/date_time_offset.hpp"

namespace orvane {

struct PlatformEntry {
    std::string url;  // absolute, as the URL parser serialises it
    std::string signature;
};

struct UpdateManifest {
    SemVer version;  // "version" (or "name"), leading "v"s removed
    std::optional<std::string> notes;
    std::optional<DateTimeOffset> pub_date;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;  // serialised like PlatformEntry::url
    std::optional<std::string> signature;
};

// Key names are exact; other keys are ignored; null counts as absent. Every
// member of "platforms" must be a valid entry; without "platforms" the
// top-level "url" and "signature" are required.
Result<UpdateManifest> parse_update_manifest(const nlohmann::json& json);

}  // namespace orvane
