#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/external_opener.hpp"

namespace orvane::testing {

// Records the addresses it is asked to open; fails with `failure` when set.
// Brings the same clicked-link script as the desktop opener.
class FakeExternalOpener : public ExternalOpener {
public:
    explicit FakeExternalOpener(bool open_clicked_links = true) : open_clicked_links_(open_clicked_links) {}

    Status setup(AppHandle& app) override {
        install_opener_page_script(app, open_clicked_links_);
        return ok();
    }
    Status open_url(const std::string& url) override {
        if (failure) return fail(*failure);
        opened.push_back(url);
        if (on_opened) on_opened(url);
        return ok();
    }

    std::vector<std::string> opened;
    std::optional<std::string> failure;
    // Called for each address opened, so a test can order it among other effects.
    std::function<void(const std::string&)> on_opened;

private:
    bool open_clicked_links_;
};

}  // namespace orvane::testing
