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

// The package's folder: kPackageFolderPrefix, this process's id and start
// time and a number (make_run_folder), made in the run's private folder
// (private_runtime_dir).
inline constexpr std::string_view kPackageFolderPrefix = "orvane-update-";

// Writes `package` as kPackageFileName into a new folder of this run in the
// private folder `temp_parent` (the file is created there, never opened),
// runs `installer` with the file's path appended as one more argument, waits
// for it and removes the folder. Ok when the installer exits with status 0.
// The installer starts with every signal at its default action and none
// blocked, whatever this program's threads ignore or block.
Status run_package_installer(std::span<const std::uint8_t> package, const std::vector<std::string>& installer,
                             const std::string& temp_parent);

// On the way out (quit, SIGTERM, restart): removes this run's package folder,
// unless its installer still runs and reads it (it is not stopped: a package
// manager stopped half-way would break the system's packages). A folder
// removed here gets no installer any more.
void remove_package_folders_of_this_run();

// At start: removes the package folders in `temp_parent` of runs that have
// ended, unless an installer that such a run started still runs.
void remove_stale_package_folders(const std::string& temp_parent);

// What a wait status of the installer means. pkexec ends with 126 when the
// user dismissed its dialog and 127 when the authorisation was refused.
Status installer_outcome(int wait_status);

}  // namespace orvane
