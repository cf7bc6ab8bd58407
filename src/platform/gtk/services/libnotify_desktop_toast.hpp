#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/services/desktop_toast.hpp"

namespace orvane::gtk {

struct LibnotifyDesktopToastSettings {
    // How long to wait for the notification server's answer before giving up.
    std::chrono::milliseconds server_timeout{3000};
};

// Desktop notifications through libnotify and the session bus's notification
// server. Without a server, or when it does not answer in time, `show` fails
// and nothing is shown.
class LibnotifyDesktopToast : public DesktopToast {
public:
    explicit LibnotifyDesktopToast(LibnotifyDesktopToastSettings settings = {});

    Status setup(AppHandle& app) override;
    void on_exit(AppHandle& app) override;
    Status show(const Toast& toast) override;

private:
    LibnotifyDesktopToastSettings settings_;
    std::string app_name_ = "Orvane";
};

// The body as sent: escaped for the server's markup when it reads markup.
std::string notification_body_text(std::string_view body, bool server_reads_markup);

}  // namespace orvane::gtk
