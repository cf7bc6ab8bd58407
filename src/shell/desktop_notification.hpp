#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace orvane {

// The argument "payload" of `notify_desktop`.
struct DesktopNotification {
    std::string title;
    std::string body;
    std::string url;  // accepted, unused: a notification has no click action
    bool sound = true;
};

// Reads the record from a JSON object ("title", "body", optional "url" and
// "sound"; other keys skipped) or an array of two to four elements in field
// order. The error is the reader's message, naming the field or the
// expectation.
Result<DesktopNotification> read_desktop_notification(const nlohmann::json& value);

}  // namespace orvane
