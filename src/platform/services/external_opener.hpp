#pragma once

#include <string>

#include "platform/app_shell.hpp"

namespace orvane {

// Hands an address to the system's default handler (never waits on it).
class ExternalOpener : public Service {
public:
    // The page command through which pages ask for an address to be opened.
    static constexpr const char* kOpenUrlCommand = "plugin:opener|open_url";
    virtual Status open_url(const std::string& url) = 0;
};

// What every opener brings to the pages, installed from its setup: the command
// "plugin:opener|open_url" ({"url": text}; the URL must match the opener's
// scope in the grants), and, when `open_clicked_links`, the clicked-link
// script in every page of every web view.
void install_opener_page_support(AppHandle& app, bool open_clicked_links);

}  // namespace orvane
