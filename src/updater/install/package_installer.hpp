#pragma once

// The last steps of installing a verified update on Linux: the package is
// written to a private temporary folder, the system's installer is run on it
// and waited for, and the folder is removed again.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace orvane {

// The name the package gets in its temporary folder. Fixed: the server's
// texts never become part of a path. The installer (apt) recognises a local
// package by its ".deb" ending.
inline constexpr std::string_view kPackageFileName = "orvane-desktop-update.deb";

inline constexpr std::string_view kInstallerMissingError = "L’installateur des mises à jour n’est pas configuré.";
inline constexpr std::string_view kInstallerRefusedError =
    "L’installation a été annulée : l’autorisation n’a pas été accordée.";

// The folder under which the private temporary folder is made: $TMPDIR when
// it names an absolute path, else /tmp.
std::string package_temp_parent();

// Writes `package` as kPackageFileName into a new folder under `temp_parent`
// that only we can enter (the file is created there, never opened), runs
// `installer` with the file's path appended as one more argument, waits for
// it and removes the folder. Ok when the installer exits with status 0.
Status run_package_installer(std::span<const std::uint8_t> package, const std::vector<std::string>& installer,
                             const std::string& temp_parent);

// What a wait status of the installer means. pkexec ends with 126 when the
// user dismissed its dialog and 127 when the authorisation was refused.
Status installer_outcome(int wait_status);

}  // namespace orvane
