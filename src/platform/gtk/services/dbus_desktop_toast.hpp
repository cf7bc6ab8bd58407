#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/services/desktop_toast.hpp"

namespace orvane::gtk {

struct DbusDesktopToastSettings {
    // How long each call to the notification server may take before the
    // notification counts as failed.
    std::chrono::milliseconds server_timeout{3000};
};

// Desktop notifications sent to the session bus's notification server
// (org.freedesktop.Notifications) with asynchronous calls: the event loop
// never waits for the server. The server's capabilities are asked once and
// kept until another server takes the name. Call `show` on the event loop;
// its answer comes back there.
class DbusDesktopToast : public DesktopToast {
public:
    explicit DbusDesktopToast(DbusDesktopToastSettings settings = {});
    ~DbusDesktopToast() override;

    Status setup(AppHandle& app) override;
    void on_exit(AppHandle& app) override;
    void show(const Toast& toast, ShowDone done) override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The body as sent: escaped for the server's markup when it reads markup.
std::string notification_body_text(std::string_view body, bool server_reads_markup);

}  // namespace orvane::gtk
