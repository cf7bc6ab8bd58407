#pragma once

#include <memory>
#include <string>

#include "platform/services/external_opener.hpp"

namespace orvane::gtk {

struct GioExternalOpenerSettings {
    // The clicked-link page script in every page of every web view.
    bool open_clicked_links = true;
};

// Opens addresses with GIO's default handler for their scheme. The launch is
// asynchronous and made on the event loop; `open_url` fails at once for an
// address that is not a URL or whose scheme no application handles.
class GioExternalOpener : public ExternalOpener {
public:
    explicit GioExternalOpener(GioExternalOpenerSettings settings = {});

    Status setup(AppHandle& app) override;
    Status open_url(const std::string& url) override;

private:
    GioExternalOpenerSettings settings_;
    std::weak_ptr<AppCore> core_;
};

}  // namespace orvane::gtk
