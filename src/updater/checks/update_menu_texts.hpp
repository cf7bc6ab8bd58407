#pragma once

// The texts of the tray item `check-update`, which tell how a check goes.

#include <string>
#include <string_view>

namespace orvane {

inline constexpr std::string_view kUpdateMenuIdleText = "Vérifier les mises à jour";
inline constexpr std::string_view kUpdateMenuSearchingText = "Recherche de mise à jour…";
inline constexpr std::string_view kUpdateMenuFailedText = "Vérification impossible";

// "Orvane <running version> est à jour"
std::string update_menu_up_to_date_text(std::string_view running_version);
// "Mettre à jour vers <version>…"
std::string update_menu_ready_text(std::string_view version);

}  // namespace orvane
