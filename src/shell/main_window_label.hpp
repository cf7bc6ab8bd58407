#pragma once

#include <string_view>

namespace orvane {

// The main window: the handlers, the grants and the update pill find it by this label.
inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace orvane
