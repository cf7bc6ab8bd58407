#pragma once

// The tray icon as a StatusNotifierItem with its menu over D-Bus (Ayatana
// AppIndicator).

#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/notify_icon.hpp"

namespace orvane::gtk {

// `icon_dir` is a private folder where the icon's image is written for the
// tray host to read.
Result<std::unique_ptr<TrayImpl>> make_gtk_tray(const NotifyIconSpec& description, TraySink sink,
                                                const std::string& icon_dir);

}  // namespace orvane::gtk
