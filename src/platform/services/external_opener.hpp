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

// The page command "plugin:opener|open_url" ({"url": text}; the URL must match
// the opener's scope in the grants).
void open_url_command(CommandInvocation& inv);

// From an opener's setup: when `open_clicked_links`, the clicked-link script in
// every page of every web view.
void install_opener_page_script(AppHandle& app, bool open_clicked_links);

}  // namespace orvane
