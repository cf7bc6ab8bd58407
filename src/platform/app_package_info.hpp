/*
 * A plain record of a package's name, SemVer version, authors, description and package name.
 */
#pragma once

#include <string>

#include "platform/semver/semver.hpp"

namespace orvane {

struct AppPackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

}  // namespace orvane
