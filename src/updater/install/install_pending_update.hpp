#pragma once

// The page command that installs the pending update and restarts into it.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_bridge.hpp"
#include "platform/error.hpp"
#include "updater/component/update_descriptor.hpp"

namespace orvane {

inline constexpr std::string_view kUpdateStateMissingError = "État de mise à jour indisponible.";
inline constexpr std::string_view kNoUpdateReadyError = "Aucune mise à jour prête.";
inline constexpr std::string_view kInstallRunningError = "Une mise à jour est déjà en cours d’installation.";
inline constexpr std::string_view kRestartFailedError = "La mise à jour est installée, mais Orvane n’a pas pu redémarrer.";

// A failed installation: the install error's text, and the descriptor and
// package it was given, handed back unchanged (the same buffer).
struct InstallFailure {
    std::string message;
    UpdateDescriptor update;
    std::vector<std::uint8_t> bytes;
};

// The update component's install operation as the command reaches it.
using InstallOperation = std::function<Status(const UpdateDescriptor&, std::span<const std::uint8_t>)>;

// The body of the blocking task: installs through `install` and answers empty
// on success, leaving the inputs with the caller until the installed program
// has started (it may not run, and the update then stays pending); else the
// failure with both inputs moved into it. The inputs are moved from only once
// the install has returned, so when it throws they stay with the caller, who
// can put the update back.
std::optional<InstallFailure> install_update_blocking(const InstallOperation& install, UpdateDescriptor&& update,
                                                      std::vector<std::uint8_t>&& bytes);

// The page command `install_pending_update`: takes the whole invocation and
// answers it later, from a task; a successful installation restarts the
// program and answers nothing.
void install_pending_update(CommandInvocation invocation);

}  // namespace orvane
