#pragma once

#include <cstdint>
#include <string_view>

#include "platform/command_bridge.hpp"

namespace orvane {

inline constexpr std::string_view kMainWindowCallerError = "Commande réservée à la fenêtre principale.";
inline constexpr std::string_view kMainWindowMissingError = "Fenêtre principale introuvable.";
inline constexpr std::string_view kUpdateNotesRoute = "/nouveautes";
inline constexpr std::string_view kNotificationSettingsAddress = "ms-settings:notifications";
inline constexpr std::uint32_t kDockBadgeLimit = 999;

// The program's page commands. True when `invocation` is one of them: it has
// then been answered, or `install_pending_update` answers it later from a
// task. False for any other name, leaving the invocation untouched.
bool invoke_app_command(CommandInvocation& invocation);

}  // namespace orvane
