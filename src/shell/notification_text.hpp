#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr std::size_t kNotificationTitleLimit = 120;
inline constexpr std::size_t kNotificationBodyLimit = 240;
inline constexpr std::string_view kNotificationDefaultTitle = "Orvane";
inline constexpr std::string_view kNotificationDefaultBody = "Nouvelle activité dans Orvane.";

// A page's text as a notification shows it: white space (Unicode White_Space)
// trimmed from both ends, cut after `limit` scalar values, `fallback` when
// nothing is left.
std::string notification_text(std::string_view text, std::size_t limit, std::string_view fallback);

inline std::string notification_title(std::string_view text) {
    return notification_text(text, kNotificationTitleLimit, kNotificationDefaultTitle);
}
inline std::string notification_body(std::string_view text) {
    return notification_text(text, kNotificationBodyLimit, kNotificationDefaultBody);
}

}  // namespace orvane
