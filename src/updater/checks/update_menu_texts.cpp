/*
 * Builds the tray item's up-to-date and ready texts by wrapping the given version in fixed French
 * phrases.
 */
#include "updater/checks/update_menu_texts.hpp"

namespace orvane {

std::string update_menu_up_to_date_text(std::string_view running_version) {
    std::string text = "Orvane ";
    text += running_version;
    text += " est à jour";
    return text;
}

std::string update_menu_ready_text(std::string_view version) {
    std::string text = "Mettre à jour vers ";
    text += version;
    text += "…";
    return text;
}

}  // namespace orvane
