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

// The program's page commands, the update pill's included. To add one, add a
// line here (see PageCommandRegistry).
void add_app_commands(PageCommandRegistry& commands);

}  // namespace orvane
